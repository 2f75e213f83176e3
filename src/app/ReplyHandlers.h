// What the update server's two replies mean for the workflow: the checks on their fields and the decision
// they lead to. The controller acts on the decision (status texts, requests, downloads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/WorkflowState.h"
#include "net/ByteBuffer.h"

namespace launcher {

enum class VersionVerdict {
    Ignored,       // a field is missing or malformed: nothing happens, the session stays open
    ClientCurrent, // the launcher-file check, then completion
    ClientOlder,   // ask for the patch list
    ClientNewer,   // "Invalid client version."
};

struct VersionDecision {
    VersionVerdict verdict = VersionVerdict::Ignored;
    std::uint16_t serverVersion = 0;
};

// Reads a version reply. The list path and the launcher FTP server text are kept in `state` as soon as
// they are read, also from a reply that is then ignored; the check host and port once the check server
// text has been split (a port missing from it keeps the previous one).
VersionDecision ReadVersionDecision(const net::Packet& reply, std::uint16_t currentVersion, WorkflowState& state);

// Where the archives of a download-information reply are and what they are called.
struct PatchList {
    std::string ftpHost;
    std::uint16_t ftpPort = 21;
    std::string path;
    std::vector<std::string> archives;  // in download order
};

// Reads a download-information reply; nothing when it is to be ignored as a whole: an empty FTP server
// text or path, a server text of colons only, or an archive name that is empty or would lead out of the
// game folder (it becomes a file name there).
std::optional<PatchList> ReadPatchList(const net::Packet& reply);

}  // namespace launcher
