// NetworkService: the event loop of the update-server session, run by 16 detached threads.
#pragma once

#include <atomic>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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
    // How many of the threads are still inside the loop; 0 once they all left it after Stop.
    int RunningThreads() const noexcept { return runningThreads_.load(); }

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard_;
    int threadCount_;
    std::atomic<int> runningThreads_{0};
};

// The process-wide service, made on first use and never destroyed.
NetworkService& GetNetworkService();

}  // namespace launcher
