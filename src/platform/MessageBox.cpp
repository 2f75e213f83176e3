/*
 * Sends message boxes to one handler that can be swapped at any time, and writes to standard error
 * when none is set. It also ends the process through an optional hook that runs first.
 */
#include "platform/MessageBox.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}
std::function<void()>& BeforeTerminate() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

void ShowMessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        // The handler is copied under the lock and called outside it, so a handler that blocks
        // until its dialog closes does not hold the mutex against SetMessageBoxHandler.
        handler = Handler();
    }
    if (handler) {
        handler(text, title, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

void SetBeforeTerminate(std::function<void()> hook) { BeforeTerminate() = std::move(hook); }

void TerminateProcess(int status) {
    if (BeforeTerminate()) BeforeTerminate()();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace platform
