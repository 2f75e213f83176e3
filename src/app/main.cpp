// The launcher's entry: single instance, logging, settings, then the main window until the process ends.
#include <cstdio>
#include <string>

#include "ArtworkResources.h"
#include "base/LauncherLog.h"
#include "app/MainWindowTranslucent.h"
#include "app/NetworkService.h"
#include "app/SelfUpdate.h"
#include "app/Startup.h"
#include "platform/GtkMessageBox.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"

namespace {

// Run when the main window goes: the launcher ends with it.
void ShutDownLauncher() {
    LOG_INFO("Launcher shutting down.");
    launcher::GetNetworkService().Stop();
    LOG_INFO("Launcher shut down.");
    platform::TerminateProcess(0);
}

}  // namespace

int main() {
    // A second launcher in the same session ends here: nothing shown, nothing logged.
    platform::InstanceLock instanceLock = platform::InstanceLock::Acquire(launcher::kInstanceLockName);
    if (instanceLock.heldByAnother()) return 0;
    const bool lockHeld = instanceLock.held();
    const std::string lockProblem = lockHeld ? std::string() : instanceLock.problem();
    // Held for the whole run, but let go for a delivered launcher that takes over.
    launcher::KeepInstanceLock(std::move(instanceLock));

    const bool haveDisplay = platform::InitGuiIfDisplay();
    launcher::StartLogging();
    // A lock that could not be taken at all costs only the guard against a second launcher.
    if (!lockHeld) LOG_WARN("No single-instance lock ({}); the launcher starts without it", lockProblem);
    // A new launcher left by the last update replaces this one before anything else happens.
    launcher::TakeOverNewLauncher();
    launcher::DeleteLeftovers();
    launcher::LoadSettingsOrExit();
    launcher::GetNetworkService().RunThreads();

    if (!haveDisplay) {
        LOG_ERROR("No display to show the launcher window on.");
        std::fputs("Launcher.exe: no graphical display is available (DISPLAY / WAYLAND_DISPLAY); "
                   "the launcher needs one to show its window.\n",
                   stderr);
        platform::TerminateProcess(1);
    }

    platform::SetProgramResources(&artwork::ArtworkResources());
    // The window's destruction ends the process; it never comes back here.
    auto* window = new launcher::CMainWindowTranslucent(ShutDownLauncher);
    window->DoModal();
    delete window;
    return 0;
}
