// The built launcher as a process: the missing-configuration exit, the single instance, the takeover by a
// delivered launcher, and no log text in clear.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "TestSupport.h"
#include "base/LauncherLog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class LauncherProcess : public ::testing::Test {
protected:
    void SetUp() override { ::mkdir(runtimeDir_.c_str(), 0700); }
    std::map<std::string, std::string> Environment(const std::string& display) const {
        return {{"DISPLAY", display}, {"WAYLAND_DISPLAY", "<unset>"}, {"XDG_RUNTIME_DIR", runtimeDir_}};
    }
    // Without a display the launcher stops after the settings check; with one it shows its window and stays.
    std::unique_ptr<ChildProcess> Start(const std::string& display = "<unset>") {
        return std::make_unique<ChildProcess>(std::vector<std::string>{LAUNCHER_EXE}, game_.path(),
                                              Environment(display));
    }
    std::string TodaysLog() const {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return launcher::DailyLogFileName(game_ / "Zentrel/logs/launcher.log", local.tm_year + 1900,
                                          local.tm_mon + 1, local.tm_mday);
    }
    bool LockHeld() const {
        // Another process holding the lock makes our attempt fail.
        const std::string path = runtimeDir_ + "/zentrel_launcher-" + std::to_string(::getuid()) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    // The pid of a process other than `other` running the launcher file of the game folder.
    int LauncherFromGameFolder(int other) const {
        const std::string executable = std::filesystem::canonical(game_ / "Launcher.exe").string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == other) continue;
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() == executable) return std::stoi(pid);
        }
        return -1;
    }
    static bool Gone(int pid) {
        // A process that is not our child may stay a zombie until its new parent reaps it.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    }
    TempDir game_;
    std::string runtimeDir_ = game_ / "run";  // the launcher's XDG_RUNTIME_DIR
};

TEST_F(LauncherProcess, MissingConfigurationIsReportedWithStatusOne) {
    auto launcher = Start();
    ASSERT_EQ(launcher->Wait(20s), 1);
    EXPECT_NE(launcher->Stderr().find("Configuration file (\"Server.ini\") is missing!"), std::string::npos)
        << launcher->Stderr();
    const std::string log = ReadFile(TodaysLog());
    EXPECT_NE(log.find("] [info] >> "), std::string::npos) << log;
    EXPECT_NE(log.find("] [error] >> "), std::string::npos) << log;
}

TEST_F(LauncherProcess, UnreadableConfigurationIsReportedLikeAMissingOne) {
    WriteFile(game_ / "Server.ini", "[Server]\nPort=1\nPort=2\n");
    auto launcher = Start();
    ASSERT_EQ(launcher->Wait(20s), 1);
    EXPECT_NE(launcher->Stderr().find("Configuration file (\"Server.ini\") is missing!"), std::string::npos);
}

TEST_F(LauncherProcess, WithoutADisplayEndsWithStatusOneAfterTheSettingsCheck) {
    WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=1\n");
    WriteFile(game_ / "Launcher.old", "old");
    auto launcher = Start();
    ASSERT_EQ(launcher->Wait(20s), 1);
    EXPECT_NE(launcher->Stderr().find("no graphical display"), std::string::npos) << launcher->Stderr();
    EXPECT_FALSE(testsupport::FileExists(game_ / "Launcher.old")) << "the start-up steps ran first";
}

// A lock that cannot be taken at all (here: the runtime folder is missing) is not another launcher:
// the launcher warns in its log and starts up.
TEST_F(LauncherProcess, LockThatCannotBeTakenIsLoggedAndTheLauncherStarts) {
    WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=1\n");
    WriteFile(game_ / "Launcher.old", "old");
    runtimeDir_ = game_ / "no-such-folder";
    auto launcher = Start();
    ASSERT_EQ(launcher->Wait(20s), 1);
    EXPECT_NE(launcher->Stderr().find("no graphical display"), std::string::npos) << launcher->Stderr();
    EXPECT_FALSE(testsupport::FileExists(game_ / "Launcher.old")) << "the start-up steps ran";
    const std::string log = ReadFile(TodaysLog());
    EXPECT_NE(log.find("] [warning] >> "), std::string::npos) << log;
}

TEST_F(LauncherProcess, SecondInstanceEndsAtOnceAndLeavesTheLogAlone) {
    testsupport::XvfbDisplay display;
    WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=1\n[Join]\nRegistration site=http://127.0.0.1:1\n");
    WriteFile(game_ / "Launcher.old", "old");
    auto first = Start(display.name());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LockHeld(); }, 20s));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(TodaysLog()); }, 20s));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(game_ / "Launcher.old"); }, 20s));

    // A second launcher that logged would empty today's file, marker included.
    {
        std::ofstream log(TodaysLog(), std::ios::app);
        log << "MARKER-LINE\n";
    }
    WriteFile(game_ / "Launcher.old", "old");
    auto second = Start(display.name());
    EXPECT_EQ(second->Wait(10s), 0);
    EXPECT_EQ(second->Stderr(), "");
    EXPECT_NE(ReadFile(TodaysLog()).find("MARKER-LINE"), std::string::npos);
    EXPECT_TRUE(testsupport::FileExists(game_ / "Launcher.old")) << "the second instance ran start-up steps";
    EXPECT_TRUE(first->Running());

    // However the first one dies, the next launcher may start.
    first->Kill(SIGKILL);
    first->Wait(10s);
    auto third = Start(display.name());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(game_ / "Launcher.old"); }, 20s));
    EXPECT_TRUE(third->Running());
}

TEST_F(LauncherProcess, ADeliveredLauncherTakesOverAndBecomesTheSingleInstance) {
    testsupport::XvfbDisplay display;
    WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=1\n[Join]\nRegistration site=http://127.0.0.1:1\n");
    std::filesystem::copy_file(LAUNCHER_EXE, game_ / "Launcher.exe");
    std::filesystem::copy_file(LAUNCHER_EXE, game_ / "Launcher2.exe");

    auto old = std::make_unique<ChildProcess>(std::vector<std::string>{game_ / "Launcher.exe"}, game_.path(),
                                              Environment(display.name()));
    const int oldPid = old->pid();
    ASSERT_EQ(old->Wait(30s), 0) << old->Stderr();
    EXPECT_FALSE(testsupport::FileExists(game_ / "Launcher2.exe"));

    int successor = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (successor = LauncherFromGameFolder(oldPid)) > 0; }, 20s))
        << "the new launcher was not started";
    // It ran its start-up (the old launcher's file is gone) and holds the lock, though it started
    // while the old one still held it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(game_ / "Launcher.old"); }, 20s));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return LockHeld(); }, 20s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(Gone(successor)) << "the new launcher ended";

    auto another = Start(display.name());
    EXPECT_EQ(another->Wait(10s), 0) << "a further launcher is a second instance";
    EXPECT_FALSE(Gone(successor));

    ::kill(successor, SIGKILL);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(successor); }, 20s));
}

// Every log text written in the sources must be absent, in clear, from the executable.
TEST(LauncherExecutable, HoldsNoLogTextInClear) {
    const std::string binary = ReadFile(LAUNCHER_EXE);
    ASSERT_FALSE(binary.empty());
    // The check can see texts at all: a message-box text, which is not scrambled, is found.
    ASSERT_NE(binary.find("Configuration file (\"Server.ini\") is missing!"), std::string::npos);

    const std::regex call(R"re((?:LOG_INFO|LOG_WARN|LOG_ERROR|SCRAMBLED)\(\s*"((?:[^"\\]|\\.)*)")re");
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(LAUNCHER_SOURCE_DIR) + "/src")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h") continue;
        const std::string source = ReadFile(entry.path().string());
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
            std::string text;
            const std::string raw = (*it)[1];
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    const char next = raw[++i];
                    text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                } else {
                    text += raw[i];
                }
            }
            if (text.size() < 6 || text == "literal") continue;  // too short to say anything
            ++checked;
            EXPECT_EQ(binary.find(text), std::string::npos) << "in clear: \"" << text << "\" from " << entry.path();
        }
    }
    EXPECT_GE(checked, 8);
}

}  // namespace
