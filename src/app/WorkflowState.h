// What one update run knows: the archives still to fetch, the counts shown, the archive in progress, the
// launcher-update flag, and what the last version reply named for the launcher-file check.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

namespace launcher {

struct WorkflowState {
    // Archive names in download order; the front one is being downloaded or installed.
    std::deque<std::string> pendingArchives;
    std::int32_t totalArchives = 0;
    std::int32_t installedArchives = 0;
    // Set when an archive's transfer starts: its name as the list gave it, and the size announced.
    std::string currentArchivePath;
    std::int32_t currentArchiveSize = 0;
    // Set while the archives fetched are replacements of the launcher's own files: they leave the
    // client version alone.
    bool launcherUpdate = false;

    // Kept from the last version reply; the launcher-file check uses them again after the last archive.
    std::string checkHost;
    std::string checkPort;
    std::string listPath;
    std::string launcherFtpServer;

    // Launcher files whose archive was fetched in this run. A file that still differs afterwards is not
    // fetched again: its archive does not bring the listed digest, and fetching it would never end.
    std::set<std::string> launcherFilesFetched;
};

}  // namespace launcher
