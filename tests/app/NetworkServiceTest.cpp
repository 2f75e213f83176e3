#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "app/NetworkService.h"

namespace {

using namespace std::chrono_literals;

TEST(NetworkService, RunsPostedWorkOnItsOwnThreadsAndSurvivesThrowingHandlers) {
    launcher::NetworkService service(3);
    service.RunThreads();
    boost::asio::post(service.Loop(), [] { throw std::runtime_error("handler failure"); });
    std::promise<std::thread::id> ran;
    boost::asio::post(service.Loop(), [&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    service.Stop();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return service.Loop().stopped(); }, 5s));
}

TEST(DownloadThreadPool, RunsEachTaskOnceOnPoolThreads) {
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        launcher::DownloadThreadPool pool(4);
        pool.Post([] { throw std::runtime_error("task failure"); });
        for (int i = 0; i < 50; ++i)
            pool.Post([&] {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
                ++done;
            });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load() == 50; }, 5s));
    }
    EXPECT_EQ(done.load(), 50);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(threads.size(), 4u);
}

}  // namespace
