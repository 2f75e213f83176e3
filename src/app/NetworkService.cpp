/*
 * Runs one Asio io_context on detached threads; the work guard keeps the loop from returning while
 * it is idle, so a thread leaves only after Stop, and a counter tracks those still inside.
 */
#include "app/NetworkService.h"

#include <vector>

#include <boost/thread/thread.hpp>

#include "app/EventLoop.h"

namespace launcher {

NetworkService::NetworkService(int threadCount)
    : loop_(threadCount), workGuard_(boost::asio::make_work_guard(loop_)), threadCount_(threadCount) {}

void NetworkService::RunThreads() {
    std::vector<boost::thread> threads;
    threads.reserve(static_cast<std::size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i) {
        // Counted before the thread starts, so RunningThreads cannot read low while a thread is
        // still starting.
        ++runningThreads_;
        threads.emplace_back([this] {
            RunEventLoop(loop_);
            --runningThreads_;  // the thread's last use of the service
        });
    }
    for (auto& thread : threads) thread.detach();
}

void NetworkService::Stop() { loop_.stop(); }

NetworkService& GetNetworkService() {
    static NetworkService* service = new NetworkService(16);  // never destroyed: detached threads use it
    return *service;
}

}  // namespace launcher
