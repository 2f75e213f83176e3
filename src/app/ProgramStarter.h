// Starting the game client, the options tool or a new launcher from the game folder, and the launch-failure exit.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The options tool in the game folder.
inline constexpr const wchar_t* kOptionsToolName = L"Option.exe";

// Starts `executable` (a name in the game folder) with the launcher's command line, in the game
// folder. After a successful start it ends the process with status 0 when asked to, else returns.
// When the start fails it shows the launch-failure message with the error code and ends the
// process with status 1. A Windows program ("MZ" at its start) is started through the runner of
// Server.ini, or through "wine" when none is set.
void StartProgram(const std::wstring& executable, bool endLauncherAfterStart);

// What StartProgram would run: the file to execute and its argument list (argv[0] first).
struct ProgramInvocation {
    std::string file;               // a path, or a runner's name to look up on PATH
    std::vector<std::string> argv;
    bool searchPath = false;
};
// `commandLine` is split on blanks: its first word is the program's argv[0], the rest its arguments.
// `runner` is the configured runner (empty: "wine" for Windows programs).
ProgramInvocation MakeInvocation(const std::string& programPath, const std::string& commandLine,
                                 const std::string& runner);

// The launch-failure message with its error code.
std::string LaunchFailureMessage(int errorCode);

}  // namespace launcher
