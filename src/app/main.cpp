// The launcher's entry: single instance, logging, settings, then the window.
#include <csignal>
#include <unistd.h>

#include "app/LauncherLog.h"
#include "app/Startup.h"
#include "platform/GtkMessageBox.h"
#include "platform/InstanceLock.h"

int main() {
    // A second launcher in the same session ends here: nothing shown, nothing logged.
    platform::InstanceLock instanceLock = platform::InstanceLock::Acquire(launcher::kInstanceLockName);
    if (!instanceLock.held()) return 0;

    platform::InitGuiIfDisplay();
    launcher::StartLogging();
    launcher::DeleteLeftovers();
    launcher::LoadSettingsOrExit();

    // The window comes here; until then the launcher idles until it is ended.
    for (;;) ::pause();
}
