/*
 * Checks that IsGameClientRunning finds a running process started from a copy of sleep that
 * carries the game client's exact name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TestSupport.h"
#include "app/GameClient.h"

namespace {

namespace fs = std::filesystem;

TEST(GameClient, IsFoundByItsExactNameWhileItRuns) {
    testsupport::TempDir dir;
    const std::string path = dir / launcher::kGameClientName;
    fs::copy_file("/bin/sleep", path);
    // The exec bit is added to the copied sleep so that the child process can run it.
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    testsupport::ChildProcess game({path, "60"});
    EXPECT_TRUE(launcher::IsGameClientRunning());
}

}  // namespace
