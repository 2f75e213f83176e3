// The start-up steps that come before the window: leftovers, settings, threads, and the missing-configuration exit.
#pragma once

namespace launcher {

// The name of the per-user single-instance lock.
inline constexpr const char* kInstanceLockName = "zentrel_launcher";

// Creates "Zentrel/logs" (one level; an existing folder is fine) and the logger, and logs the start.
void StartLogging();

// Deletes "Launcher.old" and "log.klg" when present, logging each deletion. True when "Launcher.old" was
// there: the previous launcher handed over to this one moments ago.
bool DeleteLeftovers();

// Loads Server.ini (logging success) and prepares the connection settings. When Server.ini cannot
// be read: error log line, message box, exit status 1.
void LoadSettingsOrExit();

// The missing-configuration exit on its own: log, message box, exit status 1.
[[noreturn]] void ExitForMissingConfiguration();

// The message shown when Server.ini cannot be read, and its title.
inline constexpr const char* kMissingConfigurationText = "Configuration file (\"Server.ini\") is missing!";
inline constexpr const char* kMissingConfigurationTitle = "Warning";

}  // namespace launcher
