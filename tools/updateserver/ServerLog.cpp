#include "ServerLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace updateserver {

namespace {

// Standard output written with write(2) rather than stdio: nothing stays buffered for the
// process exit to flush into a pipe nobody reads. A failed write (EPIPE once the reader left,
// SIGPIPE being ignored) loses the line and nothing else.
class StandardOutputSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    void flush_() override {}
};

}  // namespace

// Forwards to the real output, flushing each line (a file's last lines are then never stuck in a
// buffer), and counts the lines done so that the end of the process can tell when all are out.
class CountingSink : public spdlog::sinks::sink {
public:
    explicit CountingSink(spdlog::sink_ptr output) : output_(std::move(output)) {}

    void log(const spdlog::details::log_msg& message) override {
        try {
            output_->log(message);
            output_->flush();
        } catch (...) {
            // A full disk or a file renamed away: this line is lost, the next one tries again.
        }
        done_.fetch_add(1, std::memory_order_release);
    }
    void flush() override {
        try {
            output_->flush();
        } catch (...) {
        }
    }
    void set_pattern(const std::string& pattern) override { output_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        output_->set_formatter(std::move(formatter));
    }

    std::uint64_t Done() const { return done_.load(std::memory_order_acquire); }

private:
    spdlog::sink_ptr output_;
    std::atomic<std::uint64_t> done_{0};
};

ServerLog::ServerLog() { Start(std::make_shared<CountingSink>(std::make_shared<StandardOutputSink>())); }

ServerLog::ServerLog(const std::string& file, std::size_t fileBytes, std::size_t files) {
    spdlog::sink_ptr output;
    try {
        output = std::make_shared<spdlog::sinks::rotating_file_sink_st>(file, fileBytes, files);
    } catch (const spdlog::spdlog_ex& error) {
        throw std::runtime_error(error.what());
    }
    Start(std::make_shared<CountingSink>(std::move(output)));
}

void ServerLog::Start(std::shared_ptr<CountingSink> sink) {
    sink_ = std::move(sink);
    writer_ = std::make_shared<spdlog::details::thread_pool>(kQueuedLines, 1);
    logger_ = std::make_shared<spdlog::async_logger>("update-server", sink_, writer_,
                                                     spdlog::async_overflow_policy::overrun_oldest);
    logger_->set_pattern("%Y-%m-%d %H:%M:%S %v", spdlog::pattern_time_type::local);
    // The default handler prints to standard error, which may be as stuck as standard output.
    logger_->set_error_handler([](const std::string&) {});
}

ServerLog::~ServerLog() {
    logger_.reset();
    writer_.reset();  // posts the writer's end and joins it
}

void ServerLog::Write(const std::string& line) noexcept {
    try {
        const std::uint64_t dropped = writer_->overrun_counter();
        if (dropped > reportedDrops_ && writer_->queue_size() < kQueuedLines / 2) {
            const std::string note = std::to_string(dropped - reportedDrops_) +
                                     " log line(s) dropped: the log output did not keep up";
            reportedDrops_ = dropped;
            ++submitted_;
            logger_->log(spdlog::level::info, spdlog::string_view_t(note.data(), note.size()));
        }
        ++submitted_;
        logger_->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
    } catch (...) {
        // Out of memory while queueing a line: the line is lost, the server goes on.
    }
}

bool ServerLog::Drain(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (sink_->Done() + writer_->overrun_counter() < submitted_) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace updateserver
