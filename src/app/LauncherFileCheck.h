// The launcher-file check as the workflow sees it: which file's archive to fetch, what a failed check shows,
// and the patch list that fetches a launcher archive through the ordinary download.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "app/LauncherFiles.h"
#include "app/WorkflowState.h"
#include "net/ByteBuffer.h"

namespace launcher {

struct LauncherCheck {
    // 1: fetch the archive of `fileToFetch`; 0: nothing to fetch; -1, -2, -3: the list could not be had;
    // -4: the list is not the publisher's.
    std::int8_t result = 0;
    std::string fileToFetch;
    // With result 0: a file fetched before in this run that still differs from the list (the first one).
    std::string notUpdated;
};

// Compares the listed files with the disk. A file whose archive was fetched already in this run is not
// fetched again; when it still differs it is named in `notUpdated`, and the files after it are still checked.
LauncherCheck CompareLauncherFiles(const LauncherFileList& list, const std::set<std::string>& alreadyFetched);

// The status line of a failed check (-1 to -4).
std::wstring LauncherCheckFailureText(std::int8_t result);

// The archive that replaces a launcher file: the file's name with ".zip".
std::string LauncherArchiveName(const std::string& file);

// A download-information reply for one launcher archive, from the launcher FTP server and the list path
// of the last version reply.
net::Packet MakeLauncherArchiveList(const WorkflowState& state, const std::string& file);

}  // namespace launcher
