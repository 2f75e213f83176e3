/*
 * Tests the launcher's network service and its download thread pool, each in a fixture that sends
 * the launcher log to a temporary folder and reads back today's log file. Each test posts work,
 * some of it throwing, and waits on a promise or a counter. It then checks that the work ran on
 * threads other than the test's own, and that each failure's text reached the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "app/DownloadThreadPool.h"
#include "app/NetworkService.h"
#include "base/LauncherLog.h"

namespace {

using namespace std::chrono_literals;

// A log of the test's own, read back as text.
class LoggedTest : public ::testing::Test {
protected:
    // The log is created in the constructor body and reset in the destructor body, so each test
    // writes to its own folder, and the log is closed before dir_ is destroyed and its folder
    // removed.
    LoggedTest() { launcher::CreateLauncherLogAt(dir_ / "launcher.log"); }
    ~LoggedTest() override { launcher::LauncherLog.reset(); }

    std::string LogText() {
        // The log rolls into one file per day, so the name is built from the local date at read
        // time; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return testsupport::ReadFile(
            launcher::DailyLogFileName(dir_ / "launcher.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    }

    testsupport::TempDir dir_;
};

using NetworkService = LoggedTest;
using DownloadThreadPool = LoggedTest;

TEST_F(NetworkService, RunsPostedWorkOnItsOwnThreadsAndLogsThrowingHandlers) {
    launcher::NetworkService service(3);
    service.RunThreads();
    // The throwing handler is posted first, so the loop has to survive it and still run the next
    // handler.
    boost::asio::post(service.Loop(), [] { throw std::runtime_error("handler failure"); });
    std::promise<std::thread::id> ran;
    boost::asio::post(service.Loop(), [&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return LogText().find("handler failure") != std::string::npos; }, 5s));
    EXPECT_NE(LogText().find("[error] >> A background task failed: handler failure"), std::string::npos);

    service.Stop();
    // The threads are detached: the service may go only once every one of them has left its loop.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return service.RunningThreads() == 0; }, 5s));
    // After Stop the loop must report itself stopped, not merely idle.
    EXPECT_TRUE(service.Loop().stopped());
}

TEST_F(DownloadThreadPool, RunsEachTaskOnceOnPoolThreadsAndLogsThrowingTasks) {
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        // The pool lives only in this inner scope, so its destructor has finished before the
        // checks below read the counter, the thread set and the log.
        launcher::DownloadThreadPool pool(4);
        pool.Post([] { throw std::runtime_error("task failure"); });
        // A thrown value that is not a std::exception takes the unknown-error path of the log
        // message.
        pool.Post([] { throw 42; });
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
    // At most four distinct thread ids: the pool's size caps how many threads ran the fifty tasks.
    EXPECT_LE(threads.size(), 4u);
    const std::string log = LogText();
    EXPECT_NE(log.find("[error] >> A background task failed: task failure"), std::string::npos) << log;
    EXPECT_NE(log.find("[error] >> A background task failed with an unknown error."), std::string::npos) << log;
}

}  // namespace
