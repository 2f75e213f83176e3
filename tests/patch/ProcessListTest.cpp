#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TestSupport.h"
#include "platform/ProcessList.h"

namespace {

namespace fs = std::filesystem;

// A copy of sleep under the given name, so that the process runs under that executable name.
std::string SleeperNamed(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir / name;
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
}

TEST(ProcessList, GameClientIsFoundByItsExactName) {
    testsupport::TempDir dir;
    testsupport::ChildProcess lowerCase({SleeperNamed(dir, "ardenhold.exe"), "60"});
    ASSERT_TRUE(platform::IsProcessRunning("ardenhold.exe"));
    EXPECT_FALSE(platform::IsGameClientRunning());

    testsupport::ChildProcess game({SleeperNamed(dir, "Ardenhold.exe"), "60"});
    EXPECT_TRUE(platform::IsGameClientRunning());
    game.Kill();
    ASSERT_NE(game.Wait(std::chrono::seconds(30)), -1);
    EXPECT_FALSE(platform::IsGameClientRunning());
}

// The kernel keeps only 15 bytes of a process name; longer names are compared whole all the same.
TEST(ProcessList, LongNamesAreComparedWhole) {
    testsupport::TempDir dir;
    const std::string name = "zentrel-probe-long-name.bin";
    testsupport::ChildProcess sleeper({SleeperNamed(dir, name), "60"});
    EXPECT_TRUE(platform::IsProcessRunning(name));
    EXPECT_FALSE(platform::IsProcessRunning(name.substr(0, 15)));
    EXPECT_FALSE(platform::IsProcessRunning(name.substr(0, name.size() - 1)));
    EXPECT_FALSE(platform::IsProcessRunning("bin"));
}

}  // namespace
