/*
 * Keeps an event loop running on its thread through the exceptions its tasks throw.
 */
#include "app/EventLoop.h"

#include <exception>

#include "base/LauncherLog.h"

namespace launcher {

void RunEventLoop(boost::asio::io_context& loop) noexcept {
    for (;;) {
        try {
            // After a throw, run() can simply be called again, which the loop does.
            loop.run();
            return;
        } catch (const std::exception& error) {
            LOG_ERROR("A background task failed: {}", error.what());
        } catch (...) {
            LOG_ERROR("A background task failed with an unknown error.");
        }
    }
}

}  // namespace launcher
