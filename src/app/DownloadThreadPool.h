// DownloadThreadPool: the event loop of the downloads and their installation, run by 4 threads.
#pragma once

#include <functional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

namespace launcher {

class DownloadThreadPool {
public:
    explicit DownloadThreadPool(int threadCount = 4);
    DownloadThreadPool(const DownloadThreadPool&) = delete;
    DownloadThreadPool& operator=(const DownloadThreadPool&) = delete;
    ~DownloadThreadPool();

    // Queues the task; one of the pool's threads runs it. A task that throws is logged.
    void Post(std::function<void()> task);
    // Stops the loop and joins the threads (tests and orderly shutdown). From one of the pool's
    // own threads it only stops the loop.
    void Stop();

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard_;
    boost::thread_group threads_;
};

}  // namespace launcher
