// The launcher's entry: single instance, logging, then the main window (which owns the update workflow) until the
// process ends.
#include <cstdio>
#include <string>

#include "ArtworkResources.h"
#include "base/LauncherLog.h"
#include "app/MainWindowTranslucent.h"
#include "app/SelfUpdate.h"
#include "app/Startup.h"
#include "platform/GtkMessageBox.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"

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

    if (!haveDisplay) {
        // The window's start-up steps still run, so that a missing Server.ini is reported first.
        launcher::TakeOverNewLauncher();
        launcher::DeleteLeftovers();
        launcher::LoadSettingsOrExit();
        LOG_ERROR("No display to show the launcher window on.");
        std::fputs("Launcher.exe: no graphical display is available (DISPLAY / WAYLAND_DISPLAY); "
                   "the launcher needs one to show its window.\n",
                   stderr);
        platform::TerminateProcess(1);
    }

    platform::SetProgramResources(&artwork::ArtworkResources());
    // The window's update workflow runs the start-up steps (a new launcher taking over, leftovers, Server.ini,
    // the threads); its destruction ends the process, so this never comes back here.
    auto* window = new launcher::CMainWindowTranslucent();
    window->DoModal();
    delete window;
    return 0;
}
