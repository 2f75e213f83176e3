// Starting programs from the game folder: the command line, Windows programs through a runner, the
// launch-failure exit; with a stand-in program and a stand-in runner that record what they were given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "app/ProgramStarter.h"
#include "app/Settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::LaunchProgram;
using launcher::MakeInvocation;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using ::testing::HasSubstr;

// A stand-in runner: records its own name, its arguments and its working directory.
constexpr const char* kRunnerScript =
    "#!/bin/sh\n"
    "{ for a in \"$0\" \"$@\"; do printf 'arg: %s\\n' \"$a\"; done; printf 'cwd: %s\\n' \"$(pwd)\"; } > runner.part\n"
    "/bin/mv runner.part runner.record\n";

// The start of a Windows executable: enough for the signature, not runnable here.
const std::string kWindowsProgram = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(120, '\0');

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The exits are watched in a forked copy of this process, sharing its folders (no threads run here).
        GTEST_FLAG_SET(death_test_style, "fast");
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        // Only our stand-ins: a wine installed on the machine must not be found.
        ::setenv("PATH", bin_.path().c_str(), 1);
        game_ = fs::canonical(gameDir_.path()).string();
        inGame_ = std::make_unique<testsupport::ScopedChdir>(game_);
        launcher::Settings().programCommandLine = "zentrel 1";
        launcher::Settings().windowsRunner.clear();
    }
    void TearDown() override {
        inGame_.reset();
        ::setenv("PATH", savedPath_.c_str(), 1);
        launcher::Settings() = launcher::LauncherSettings();
    }

    void InstallRecorder(const std::string& name) {
        fs::copy_file(RECORDING_PROGRAM, game_ + "/" + name);
    }
    void InstallRunner(const std::string& name) {
        WriteFile(bin_ / name, kRunnerScript);
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    // Waits for a stand-in's record.
    std::string Record(const std::string& name) {
        const std::string path = game_ + "/" + name;
        testsupport::WaitUntil([&] { return testsupport::FileExists(path); }, 20s);
        return ReadFile(path);
    }

    TempDir gameDir_;
    TempDir bin_;
    std::string game_;
    std::string savedPath_;
    std::unique_ptr<testsupport::ScopedChdir> inGame_;
};

TEST(ProgramInvocation, CommandLineWordsAndRunner) {
    using Argv = std::vector<std::string>;
    EXPECT_EQ(MakeInvocation("/g/A.exe", "zentrel 1", std::nullopt).argv, (Argv{"zentrel", "1"}));
    EXPECT_EQ(MakeInvocation("/g/A.exe", "zentrel 1", std::nullopt).file, "/g/A.exe");
    EXPECT_EQ(MakeInvocation("/g/A.exe", "", std::nullopt).argv, (Argv{"/g/A.exe"}));
    EXPECT_EQ(MakeInvocation("/g/A.exe", " a  b c ", std::nullopt).argv, (Argv{"a", "b", "c"}));
    EXPECT_EQ(MakeInvocation("/g/A.exe", "zentrel 1", "/usr/bin/wine").argv, (Argv{"/usr/bin/wine", "/g/A.exe", "1"}));
    EXPECT_EQ(MakeInvocation("/g/A.exe", "zentrel 1", "/usr/bin/wine").file, "/usr/bin/wine");
    EXPECT_EQ(MakeInvocation("/g/A.exe", "", "/usr/bin/wine").argv, (Argv{"/usr/bin/wine", "/g/A.exe"}));
}

TEST_F(ProgramStart, ANativeProgramGetsTheCommandLineTheGameFolderAndNoOtherDescriptors) {
    InstallRecorder("Ardenhold.exe");
    // A descriptor that would leak into a child started without care.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const int result = LaunchProgram(game_ + "/Ardenhold.exe", "zentrel 1", "wine");
    ::close(leaky);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Record("Ardenhold.exe.record"), "arg: zentrel\narg: 1\ncwd: " + game_ + "\nfds: 0 1 2\n")
        << "a native program is started directly, even with a runner set";
}

TEST_F(ProgramStart, AWindowsProgramGoesThroughWineFromThePath) {
    WriteFile(game_ + "/Ardenhold.exe", kWindowsProgram);
    InstallRunner("wine");
    ASSERT_EQ(LaunchProgram(game_ + "/Ardenhold.exe", "zentrel 1", ""), 0);
    EXPECT_EQ(Record("runner.record"),
              "arg: " + bin_ / "wine" + "\narg: " + game_ + "/Ardenhold.exe\narg: 1\ncwd: " + game_ + "\n");
}

TEST_F(ProgramStart, AConfiguredRunnerIsUsedInsteadOfWine) {
    WriteFile(game_ + "/Option.exe", kWindowsProgram);
    InstallRunner("wine");
    InstallRunner("proton-run");
    for (const std::string& runner : {std::string("proton-run"), bin_ / "proton-run"}) {
        ::unlink((game_ + "/runner.record").c_str());
        ASSERT_EQ(LaunchProgram(game_ + "/Option.exe", "zentrel 1", runner), 0) << runner;
        EXPECT_THAT(Record("runner.record"), HasSubstr("arg: " + bin_ / "proton-run" + "\narg: " + game_ + "/Option.exe\n"))
            << runner;
    }
}

TEST_F(ProgramStart, FailuresGiveTheSystemsErrorCode) {
    WriteFile(game_ + "/Windows.exe", kWindowsProgram);
    InstallRunner("wine");
    WriteFile(game_ + "/NotExecutable.exe", "#!/bin/sh\nexit 0\n");
    // No runner of that name, though wine is there.
    EXPECT_EQ(LaunchProgram(game_ + "/Windows.exe", "zentrel 1", "no-such-runner"), ENOENT);
    EXPECT_EQ(LaunchProgram(game_ + "/Missing.exe", "zentrel 1", ""), ENOENT);
    EXPECT_EQ(LaunchProgram(game_ + "/NotExecutable.exe", "zentrel 1", ""), EACCES);
    // Without wine on the path a Windows program cannot run.
    ::unlink((bin_ / "wine").c_str());
    EXPECT_EQ(LaunchProgram(game_ + "/Windows.exe", "zentrel 1", ""), ENOENT);
    EXPECT_FALSE(testsupport::FileExists(game_ + "/runner.record"));
}

TEST_F(ProgramStart, ASuccessfulStartEndsTheLauncherWithStatusZeroWhenAsked) {
    InstallRecorder("Ardenhold.exe");
    launcher::Settings().programCommandLine = "game start";
    EXPECT_EXIT(launcher::StartProgram(L"Ardenhold.exe", true), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Record("Ardenhold.exe.record"), "arg: game\narg: start\ncwd: " + game_ + "\nfds: 0 1 2\n");
}

TEST_F(ProgramStart, ASuccessfulStartReturnsWhenTheLauncherStays) {
    InstallRecorder("Option.exe");
    launcher::StartProgram(L"Option.exe", false);
    EXPECT_THAT(Record("Option.exe.record"), HasSubstr("arg: zentrel\narg: 1\n"));
}

TEST_F(ProgramStart, AFailedStartShowsTheLaunchFailureAndEndsWithStatusOne) {
    EXPECT_EXIT(launcher::StartProgram(L"Option.exe", true), ::testing::ExitedWithCode(1),
                HasSubstr("Client launch failure!: Game launch failed.\nEither the game client executable "
                          "\"Ardenhold.exe\" is missing"));
    EXPECT_EXIT(launcher::StartProgram(L"Option.exe", true), ::testing::ExitedWithCode(1),
                HasSubstr("\"Run as Administrator\" menu item.\n(error code : 2)"));
    // A Windows program with no runner to be had.
    WriteFile(game_ + "/Ardenhold.exe", kWindowsProgram);
    EXPECT_EXIT(launcher::StartProgram(L"Ardenhold.exe", false), ::testing::ExitedWithCode(1),
                HasSubstr("(error code : 2)"));
}

}  // namespace
