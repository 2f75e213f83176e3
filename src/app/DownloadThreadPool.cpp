/*
 * Runs posted tasks on a fixed set of threads that share one event loop; a work guard keeps the
 * loop running while it is idle.
 */
#include "app/DownloadThreadPool.h"

#include <boost/asio/post.hpp>

#include "app/EventLoop.h"

namespace launcher {

DownloadThreadPool::DownloadThreadPool(int threadCount) : workGuard_(boost::asio::make_work_guard(loop_)) {
    for (int i = 0; i < threadCount; ++i) threads_.create_thread([this] { RunEventLoop(loop_); });
}

DownloadThreadPool::~DownloadThreadPool() { Stop(); }

void DownloadThreadPool::Post(std::function<void()> task) { boost::asio::post(loop_, std::move(task)); }

void DownloadThreadPool::Stop() {
    workGuard_.reset();
    loop_.stop();
    // Joining from one of the pool's own threads would wait on itself.
    if (threads_.size() > 0 && !threads_.is_this_thread_in()) threads_.join_all();
}

}  // namespace launcher
