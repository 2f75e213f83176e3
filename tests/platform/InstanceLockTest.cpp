/*
 * Tests for platform::InstanceLock, a per-name lock that tells a lock held by another launcher
 * (heldByAnother) apart from one that cannot be taken at all (a non-empty problem()). The fixture
 * points XDG_RUNTIME_DIR at a fresh temporary folder for each test and restores the caller's value
 * afterwards. The tests cover release by replacing the lock object, by the holder being killed and
 * by waiting with a timeout, refusal of an unusable or world-writable runtime folder, and a
 * private fallback folder under /tmp when no runtime folder is set.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "platform/InstanceLock.h"

namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    // hadOld_ is kept apart from saved_ because an unset variable and one set to an empty value
    // are not the same thing to restore.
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
    // A lock name of this run's own, for tests that use the shared fallback folder.
    static std::string OwnName() { return "launcher-test-" + std::to_string(::getpid()); }
    testsupport::TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = platform::InstanceLock::Acquire("launcher-test");
    ASSERT_TRUE(first.held());
    // The lock path must lie inside the runtime folder the fixture set.
    EXPECT_EQ(platform::InstanceLock::PathFor("launcher-test").rfind(dir_.path(), 0), 0u);
    const auto second = platform::InstanceLock::Acquire("launcher-test");
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldByAnother());
    EXPECT_TRUE(platform::InstanceLock::Acquire("another-name").held());
    // Replacing the lock with a default-constructed one releases it, after which the name can be
    // taken again.
    first = platform::InstanceLock();
    EXPECT_TRUE(platform::InstanceLock::Acquire("launcher-test").held());
}

// The child takes the lock and reports through the pipe, and the parent reads before checking, so
// the lock is certainly held. SIGKILL runs no destructor in the child, yet the lock must come free
// once the child is reaped.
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
    // Acquire waits up to 5000 ms for a lock that the thread frees after about 200 ms, so it must
    // succeed well inside the timeout.
    auto second = platform::InstanceLock::Acquire("launcher-test", 5000);
    releaser.join();
    EXPECT_TRUE(second.held());
}

// Only another launcher holding the lock makes a second instance. A lock that cannot be taken at all
// is no reason to stay away: the caller warns and starts.
TEST_F(InstanceLockTest, MissingRuntimeFolderIsAProblemNotASecondInstance) {
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "no-such-folder").c_str(), 1);
    const auto lock = platform::InstanceLock::Acquire("launcher-test");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.heldByAnother());
    EXPECT_NE(lock.problem().find(dir_ / "no-such-folder"), std::string::npos) << lock.problem();
}

TEST_F(InstanceLockTest, RuntimeFolderOthersMayWriteIsNotTrusted) {
    const std::string shared = dir_ / "shared";
    // mkdir's mode is reduced by the umask, so chmod sets the exact world-writable, sticky mode
    // afterwards.
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    const auto lock = platform::InstanceLock::Acquire("launcher-test");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.heldByAnother());
    EXPECT_FALSE(lock.problem().empty());
}

// Without a runtime folder the lock lives in a folder of the user's own under /tmp.
TEST_F(InstanceLockTest, WithoutARuntimeFolderTheLockIsInAPrivateFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // OwnName adds this process's id, so parallel runs sharing /tmp do not collide.
    const std::string path = platform::InstanceLock::PathFor(OwnName());
    const std::string folder = std::filesystem::path(path).parent_path();
    ASSERT_EQ(folder.rfind("/tmp/", 0), 0u) << path;
    {
        auto first = platform::InstanceLock::Acquire(OwnName());
        EXPECT_TRUE(first.held()) << first.problem();
        EXPECT_TRUE(platform::InstanceLock::Acquire(OwnName()).heldByAnother());
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        // The fallback folder must belong to this user and grant no group or other permission
        // bits.
        EXPECT_EQ(info.st_mode & 077, 0u);
    }
    // The fallback folder lies outside the test's temporary folder, so it is removed here.
    std::filesystem::remove_all(folder);
}

// Another user got there first and holds a lock file where ours would be: that is not another launcher
// of ours, so the lock is unavailable (and the launcher starts) rather than "held".
TEST_F(InstanceLockTest, LockFileOfAnotherUserIsNotASecondInstance) {
    // Only root can switch to another user id in the child.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string path = platform::InstanceLock::PathFor(OwnName());
    const std::string folder = std::filesystem::path(path).parent_path();
    ASSERT_EQ(folder.rfind("/tmp", 0), 0u) << path;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        // If the lock file lives directly in /tmp nothing is created; otherwise the other user
        // creates the folder open to all, so the lock file's place exists before this user's
        // launcher looks for it.
        if (folder != "/tmp" && (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0)) ::_exit(1);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        // O_EXCL and a non-blocking exclusive flock: the child reports '1' only if it created and
        // locked the file itself.
        const char ok = fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool heard = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    // The check runs only if the other user really holds the file. Cleanup comes before the final
    // assert, so a failure still kills the child and removes its files.
    if (heard && ok == '1') {
        const auto lock = platform::InstanceLock::Acquire(OwnName());
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_FALSE(lock.problem().empty());
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    std::filesystem::remove(path);
    if (folder != "/tmp") std::filesystem::remove_all(folder);
    ASSERT_TRUE(heard && ok == '1') << "the other user could not take its lock";
}

}  // namespace
