// The update server's log output: standard output or a size-capped rotating file, written by a
// thread of its own so that a slow or vanished reader never blocks or ends the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace updateserver {

class CountingSink;

// Lines go into a bounded queue; a writer thread takes them out. When the output does not keep
// up (a full pipe nobody reads, a slow disk) the oldest queued lines are dropped and counted, and
// a note of how many went missing is written once the writer catches up again.
class ServerLog {
public:
    static constexpr std::size_t kQueuedLines = 4096;

    // Standard output.
    ServerLog();
    // A file of at most fileBytes, renamed to NAME.1.EXT when full, keeping `files` older ones.
    // Throws std::runtime_error when the file cannot be opened.
    ServerLog(const std::string& file, std::size_t fileBytes, std::size_t files);
    // Joins the writer; only safe after Drain() returned true.
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Adds one line; never blocks. Call from one thread only.
    void Write(const std::string& line) noexcept;

    // Waits up to `patience` until every line so far has been written or dropped.
    bool Drain(std::chrono::milliseconds patience);

private:
    void Start(std::shared_ptr<CountingSink> sink);

    std::shared_ptr<spdlog::details::thread_pool> writer_;
    std::shared_ptr<spdlog::async_logger> logger_;
    std::shared_ptr<CountingSink> sink_;
    std::uint64_t submitted_ = 0;
    std::uint64_t reportedDrops_ = 0;
};

}  // namespace updateserver
