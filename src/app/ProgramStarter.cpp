/*
 * Starts a program from the game folder. StartProgram builds the program's path from the working
 * directory, LaunchProgram looks for the "MZ" signature to decide whether a runner is needed, and
 * MakeInvocation builds the file and argument list. The spawn's error code then decides between
 * ending with status 0 and showing the failure message before ending with status 1.
 */
#include "app/ProgramStarter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "app/Settings.h"
#include "base/LauncherLog.h"
#include "base/TextConversion.h"
#include "platform/MessageBox.h"
#include "platform/Spawn.h"

namespace launcher {

namespace {

constexpr const char* kDefaultWindowsRunner = "wine";

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    // Extraction splits on any white space and skips runs of it, so "a  b" gives two words and an
    // empty text gives none; quotes are not honoured.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The game folder, as an absolute path; empty (with errno set) when it cannot be read.
std::string WorkingDirectory() {
    // getcwd with a null buffer and size 0 allocates the path itself, and the unique_ptr frees it
    // with std::free.
    std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    return folder ? std::string(folder.get()) : std::string();
}

}  // namespace

bool IsWindowsProgram(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char signature[2] = {};
    // A file shorter than two bytes is never taken for a Windows program.
    const bool windows = std::fread(signature, 1, 2, file) == 2 && signature[0] == 'M' && signature[1] == 'Z';
    std::fclose(file);
    return windows;
}

std::optional<std::string> FindWindowsRunner(const std::string& configured) {
    // An empty setting falls back to the default runner name, which is then looked up on PATH.
    return platform::FindOnPath(configured.empty() ? std::string(kDefaultWindowsRunner) : configured);
}

ProgramInvocation MakeInvocation(const std::string& programPath, const std::string& commandLine,
                                 const std::optional<std::string>& runnerPath) {
    const std::vector<std::string> words = SplitWords(commandLine);
    ProgramInvocation invocation;
    if (runnerPath) {
        invocation.file = *runnerPath;
        invocation.argv = {*runnerPath, programPath};
        // Through a runner the command line's first word is dropped: "game -w" with runner
        // "/bin/run" gives argv {"/bin/run", program, "-w"}.
        if (words.size() > 1) invocation.argv.insert(invocation.argv.end(), words.begin() + 1, words.end());
    } else {
        invocation.file = programPath;
        // A native program takes argv[0] from the command line itself; an empty command line gives
        // argv {programPath} with no arguments.
        invocation.argv = words.empty() ? std::vector<std::string>{programPath} : words;
    }
    return invocation;
}

int LaunchProgram(const std::string& programPath, const std::string& commandLine, const std::string& runner) {
    std::optional<std::string> runnerPath;
    if (IsWindowsProgram(programPath)) {
        runnerPath = FindWindowsRunner(runner);
        if (!runnerPath) {
            LOG_WARN("No runner for Windows programs was found ({}).", runner.empty() ? kDefaultWindowsRunner : runner);
            return ENOENT;
        }
    }
    const ProgramInvocation invocation = MakeInvocation(programPath, commandLine, runnerPath);
    return platform::SpawnProcess(invocation.file, invocation.argv);
}

std::string LaunchFailureMessage(int errorCode) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Game launch failed.\nEither the game client executable \"Ardenhold.exe\" is missing, or the launcher "
                  "application does not have enough privileges to launch the game.\nProceed with steps written "
                  "below;\n1 - Check Ardenhold.exe exist in game folder.\n2 - Try to execute launcher with "
                  "administrator privileges. To do so, right click on the \"Launcher.exe\" in the game folder(or "
                  "desktop shortcut), and click on \"Run as Administrator\" menu item.\n(error code : %d)",
                  errorCode);
    return text;
}

void StartProgram(const std::wstring& executable, bool endLauncherAfterStart) {
    const std::string name = Narrow(executable);
    LOG_INFO("Starting {}.", name);

    int error = 0;
    const std::string folder = WorkingDirectory();
    // A game folder that cannot be read is reported with getcwd's errno, through the same failure
    // message as a failed start.
    if (folder.empty()) {
        error = errno;
    } else {
        const LauncherSettings& settings = Settings();
        error = LaunchProgram(folder + "/" + name, settings.programCommandLine, settings.windowsRunner);
    }

    if (error == 0) {
        LOG_INFO("The program is running.");
        // A launcher that stays open returns here and never reaches the failure path.
        if (!endLauncherAfterStart) return;
        LOG_INFO("The launcher ends now that the program runs.");
        platform::TerminateProcess(0);
    }

    LOG_WARN("The program could not be started (error {}).", error);
    platform::ShowMessageBox(LaunchFailureMessage(error), "Client launch failure!", platform::MessageIcon::Warning);
    platform::TerminateProcess(1);
}

}  // namespace launcher
