#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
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

// Case and presence are checked on a name of this run's own: another test may run a game client of its own.
TEST(ProcessList, ProcessIsFoundByItsExactNameWhileItRuns) {
    testsupport::TempDir dir;
    const std::string name = "Zp" + std::to_string(::getpid()) + ".exe";
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    testsupport::ChildProcess lowerCase({SleeperNamed(dir, lower), "60"});
    ASSERT_TRUE(platform::IsProcessRunning(lower));
    EXPECT_FALSE(platform::IsProcessRunning(name));

    testsupport::ChildProcess exact({SleeperNamed(dir, name), "60"});
    EXPECT_TRUE(platform::IsProcessRunning(name));
    exact.Kill();
    ASSERT_NE(exact.Wait(std::chrono::seconds(30)), -1);
    EXPECT_FALSE(platform::IsProcessRunning(name));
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
