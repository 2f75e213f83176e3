// Starting the game client, the options tool or a new launcher from the game folder, and the launch-failure exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

// The options tool in the game folder.
inline constexpr const wchar_t* kOptionsToolName = L"Option.exe";

// Starts `executable` (a name in the game folder) with the launcher's command line, in the game
// folder. After a successful start it ends the process with status 0 when asked to, else returns.
// When the start fails it logs, shows the launch-failure message with the error code and ends the
// process with status 1.
void StartProgram(const std::wstring& executable, bool endLauncherAfterStart);

// The start itself: 0 when the program runs, else an errno code (ENOENT when the program or the
// runner it needs is missing). A Windows program ("MZ" at its start) goes through `runner`
// (a name on PATH or a path), or through "wine" on PATH when `runner` is empty.
int LaunchProgram(const std::string& programPath, const std::string& commandLine, const std::string& runner);

// True when the file begins with the Windows executable signature "MZ".
bool IsWindowsProgram(const std::string& path);

// The runner that starts Windows programs: the configured one, or "wine"; nullopt when it is not there.
std::optional<std::string> FindWindowsRunner(const std::string& configured);

// What is run: the file to execute and its argument list. `commandLine` is split on blanks; its
// first word is a native program's argv[0] and the rest its arguments. Through a runner the program
// is the runner's first argument and the command line's arguments follow it.
struct ProgramInvocation {
    std::string file;
    std::vector<std::string> argv;
};
ProgramInvocation MakeInvocation(const std::string& programPath, const std::string& commandLine,
                                 const std::optional<std::string>& runnerPath);

// The launch-failure message with its error code.
std::string LaunchFailureMessage(int errorCode);

}  // namespace launcher
