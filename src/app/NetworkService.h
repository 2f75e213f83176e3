// The event loops: NetworkService (16 threads, the update-server session) and DownloadThreadPool (4 threads, downloads).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

namespace launcher {

class NetworkService {
public:
    explicit NetworkService(int threadCount = 16);
    NetworkService(const NetworkService&) = delete;
    NetworkService& operator=(const NetworkService&) = delete;

    boost::asio::io_context& Loop() noexcept { return loop_; }
    // Starts the threads; they are detached and end with the process (or when Stop ran).
    void RunThreads();
    void Stop();
    int ThreadCount() const noexcept { return threadCount_; }

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard_;
    int threadCount_;
};

// The process-wide service, made on first use and never destroyed.
NetworkService& GetNetworkService();

class DownloadThreadPool {
public:
    explicit DownloadThreadPool(int threadCount = 4);
    DownloadThreadPool(const DownloadThreadPool&) = delete;
    DownloadThreadPool& operator=(const DownloadThreadPool&) = delete;
    ~DownloadThreadPool();

    // Queues the task; one of the pool's threads runs it. A task's exception is caught and dropped.
    void Post(std::function<void()> task);
    // Stops the loop and joins the threads (tests and orderly shutdown).
    void Stop();

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard_;
    boost::thread_group threads_;
};

}  // namespace launcher
