#include "app/ProgramStarter.h"

#include <cerrno>

#include "base/LauncherLog.h"
#include "platform/MessageBox.h"

namespace launcher {

ProgramInvocation MakeInvocation(const std::string& programPath, const std::string&, const std::string&) {
    return ProgramInvocation{programPath, {programPath}, false};
}

std::string LaunchFailureMessage(int errorCode) { return "(error code : " + std::to_string(errorCode) + ")"; }

void StartProgram(const std::wstring&, bool) {
    LOG_WARN("The program could not be started.");
    platform::ShowMessageBox(LaunchFailureMessage(ENOSYS), "Client launch failure!", platform::MessageIcon::Warning);
    platform::TerminateProcess(1);
}

}  // namespace launcher
