// Runs an asynchronous event loop on a thread until the loop is stopped, logging what its tasks throw.
#pragma once

#include <boost/asio/io_context.hpp>

namespace launcher {

// Runs `loop` until it is stopped. A task that throws is logged at the error level with what it
// threw, and the loop goes on: the workflow is a chain of posted tasks, and a silent failure
// would leave the player at a status line with no trace; an exception must never end the thread.
void RunEventLoop(boost::asio::io_context& loop) noexcept;

}  // namespace launcher
