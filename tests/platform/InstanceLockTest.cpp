#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "TestSupport.h"
#include "platform/InstanceLock.h"

namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old;
        hadOld_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    testsupport::TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = platform::InstanceLock::Acquire("launcher-test");
    ASSERT_TRUE(first.held());
    EXPECT_EQ(platform::InstanceLock::PathFor("launcher-test").rfind(dir_.path(), 0), 0u);
    EXPECT_FALSE(platform::InstanceLock::Acquire("launcher-test").held());
    EXPECT_TRUE(platform::InstanceLock::Acquire("another-name").held());
    first = platform::InstanceLock();
    EXPECT_TRUE(platform::InstanceLock::Acquire("launcher-test").held());
}

TEST_F(InstanceLockTest, LockDiesWithAKilledProcess) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = platform::InstanceLock::Acquire("launcher-test");
        const char ok = lock.held() ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_FALSE(platform::InstanceLock::Acquire("launcher-test").held());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(platform::InstanceLock::Acquire("launcher-test").held());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(InstanceLockTest, WaitingTakesTheLockOnceReleased) {
    auto first = platform::InstanceLock::Acquire("launcher-test");
    ASSERT_TRUE(first.held());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first = platform::InstanceLock();
    });
    auto second = platform::InstanceLock::Acquire("launcher-test", 5000);
    releaser.join();
    EXPECT_TRUE(second.held());
}

}  // namespace
