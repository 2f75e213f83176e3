/*
 * Runs the start-up steps before the window: log folder and logger, removal of leftover files, and
 * loading Server.ini, ending with status 1 when it cannot be read.
 */
#include "app/Startup.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/LauncherLog.h"
#include "app/Settings.h"
#include "platform/MessageBox.h"

namespace launcher {

void StartLogging() {
    ::mkdir("Zentrel/logs", 0755);
    CreateLauncherLog();
    platform::SetBeforeTerminate(FlushLauncherLog);
    LOG_INFO("Launcher started.");
}

bool DeleteLeftovers() {
    const bool previousLauncher = std::remove("Launcher.old") == 0;
    if (previousLauncher) LOG_INFO("Deleted the previous launcher (Launcher.old).");
    if (std::remove("log.klg") == 0) LOG_INFO("Deleted the old client log (log.klg).");
    // Only Launcher.old decides the result; the client log's deletion is just logged.
    return previousLauncher;
}

void ExitForMissingConfiguration() {
    LOG_ERROR("Configuration file Server.ini could not be read.");
    platform::ShowMessageBox(kMissingConfigurationText, kMissingConfigurationTitle, platform::MessageIcon::Warning);
    platform::TerminateProcess(1);
}

void LoadSettingsOrExit() {
    if (!LoadSettings()) ExitForMissingConfiguration();
    // Reached only after a successful load, since the exit never returns.
    LOG_INFO("Configuration file Server.ini read.");
    PrepareConnection();
}

}  // namespace launcher
