#include "app/NetworkService.h"

#include <vector>

namespace launcher {

namespace {
// Runs a loop until it is stopped; an exception from a handler must not end the thread
// (and with it the process), so it is dropped and the loop goes on.
void RunLoop(boost::asio::io_context& loop) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (...) {
        }
    }
}
}  // namespace

NetworkService::NetworkService(int threadCount)
    : loop_(threadCount), workGuard_(boost::asio::make_work_guard(loop_)), threadCount_(threadCount) {}

void NetworkService::RunThreads() {
    std::vector<boost::thread> threads;
    threads.reserve(static_cast<std::size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i) threads.emplace_back([this] { RunLoop(loop_); });
    for (auto& thread : threads) thread.detach();
}

void NetworkService::Stop() { loop_.stop(); }

NetworkService& GetNetworkService() {
    static NetworkService* service = new NetworkService(16);  // never destroyed: detached threads use it
    return *service;
}

DownloadThreadPool::DownloadThreadPool(int threadCount) : workGuard_(boost::asio::make_work_guard(loop_)) {
    for (int i = 0; i < threadCount; ++i) threads_.create_thread([this] { RunLoop(loop_); });
}

DownloadThreadPool::~DownloadThreadPool() { Stop(); }

void DownloadThreadPool::Post(std::function<void()> task) {
    boost::asio::post(loop_, [task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    });
}

void DownloadThreadPool::Stop() {
    workGuard_.reset();
    loop_.stop();
    if (threads_.size() > 0 && !threads_.is_this_thread_in()) threads_.join_all();
}

}  // namespace launcher
