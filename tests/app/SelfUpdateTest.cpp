// A delivered launcher taking over: the renames, the start of the new one, the end of the old one, and the
// single-instance lock left free for the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "app/SelfUpdate.h"
#include "app/Startup.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each test gets its own game folder as the working directory. XDG_RUNTIME_DIR is set to a
// temporary folder before the lock path is asked for. RECORD_LOCK hands that path to the recording
// program, which writes whether it could take the lock.
class Takeover : public ::testing::Test {
protected:
    void SetUp() override {
        // The exits are watched in a forked copy of this process, sharing its folders (no threads run here).
        GTEST_FLAG_SET(death_test_style, "fast");
        game_ = fs::canonical(gameDir_.path()).string();
        inGame_ = std::make_unique<testsupport::ScopedChdir>(game_);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        lockPath_ = platform::InstanceLock::PathFor(launcher::kInstanceLockName);
        ::setenv("RECORD_LOCK", lockPath_.c_str(), 1);
    }
    // Puts XDG_RUNTIME_DIR back to its earlier value, or removes it if it was unset, so later
    // tests see the environment they started with.
    void TearDown() override {
        inGame_.reset();
        ::unsetenv("RECORD_LOCK");
        if (savedRuntime_)
            ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string InGame(const std::string& name) const { return game_ + "/" + name; }

    TempDir gameDir_;
    TempDir runtime_;
    std::string game_;
    std::string lockPath_;
    std::optional<std::string> savedRuntime_;
    std::unique_ptr<testsupport::ScopedChdir> inGame_;
};

TEST_F(Takeover, WithoutANewLauncherNothingHappens) {
    WriteFile(InGame("Launcher.exe"), "current");
    // With no Launcher2.exe the call returns false and renames nothing.
    EXPECT_FALSE(launcher::TakeOverNewLauncher());
    EXPECT_EQ(ReadFile(InGame("Launcher.exe")), "current");
    EXPECT_FALSE(testsupport::FileExists(InGame("Launcher.old")));
}

TEST_F(Takeover, TheNewLauncherReplacesTheOldOneStartsAndFindsTheLockFree) {
    WriteFile(InGame("Launcher.exe"), "old launcher");
    fs::copy_file(RECORDING_PROGRAM, InGame("Launcher2.exe"));
    const std::string record = InGame("Launcher.exe.record");
    // The child takes and keeps the instance lock and checks that a second Acquire fails; it then
    // takes over. A takeover must end the child with status 0 on its own, since _Exit(3) runs only
    // if TakeOverNewLauncher returns.
    EXPECT_EXIT(
        {
            launcher::KeepInstanceLock(platform::InstanceLock::Acquire(launcher::kInstanceLockName));
            if (!platform::InstanceLock::Acquire(launcher::kInstanceLockName).held()) {
                // Stay alive until the new launcher has looked at the lock, as a slow exit would.
                platform::SetBeforeTerminate([record] {
                    // Holds off termination until the new launcher has written its record, so
                    // "lock: free" proves the lock was released while the old process was still
                    // alive.
                    testsupport::WaitUntil([&] { return testsupport::FileExists(record); }, 20s);
                });
                launcher::TakeOverNewLauncher();
            }
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The old launcher survives as Launcher.old, Launcher2.exe is gone, and Launcher.exe now holds
    // the new launcher's bytes.
    EXPECT_EQ(ReadFile(InGame("Launcher.old")), "old launcher");
    EXPECT_FALSE(testsupport::FileExists(InGame("Launcher2.exe")));
    EXPECT_EQ(ReadFile(InGame("Launcher.exe")), ReadFile(RECORDING_PROGRAM));
    EXPECT_THAT(ReadFile(record), ::testing::HasSubstr("cwd: " + game_ + "\n"));
    EXPECT_THAT(ReadFile(record), ::testing::HasSubstr("lock: free\n"));
}

TEST_F(Takeover, ANewLauncherThatCannotStartEndsTheOldOneWithTheLaunchFailure) {
    WriteFile(InGame("Launcher.exe"), "old launcher");
    WriteFile(InGame("Launcher2.exe"), "#!/bin/sh\n");  // not executable
    EXPECT_EXIT(launcher::TakeOverNewLauncher(), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr("Client launch failure!: Game launch failed."));
    // The old launcher was renamed to Launcher.old before the start failed.
    EXPECT_EQ(ReadFile(InGame("Launcher.old")), "old launcher");
}

}  // namespace
