/*
 * Turns the update server's version and download-information replies into decisions, checking each
 * field before anything is acted on; a version reply also records server addresses in the shared
 * workflow state.
 */
#include "app/ReplyHandlers.h"

#include "net/UpdateMessages.h"

namespace launcher {

VersionDecision ReadVersionDecision(const net::Packet& reply, std::uint16_t currentVersion, WorkflowState& state) {
    const net::VersionReply fields = net::ReadVersionReply(reply);
    state.listPath = fields.listPath;
    state.launcherFtpServer = fields.launcherFtpServer;

    VersionDecision decision;
    decision.serverVersion = fields.serverVersion;
    // Each failed check returns the default decision, Ignored, with only serverVersion filled in.
    if (fields.checkServer.empty() || fields.listPath.empty()) return decision;

    const auto check = net::SplitAtColon(fields.checkServer);
    if (check.empty()) return decision;
    state.checkHost = check[0];
    if (check.size() > 1) state.checkPort = check[1];

    // The launcher FTP server text only has to contain a part that is not a colon; its split is
    // not kept.
    if (net::SplitAtColon(fields.launcherFtpServer).empty()) return decision;

    // For example, server 5 against client 3 gives ClientOlder, and server 3 against client 5
    // gives ClientNewer.
    if (fields.serverVersion == currentVersion)
        decision.verdict = VersionVerdict::ClientCurrent;
    else if (fields.serverVersion > currentVersion)
        decision.verdict = VersionVerdict::ClientOlder;
    else
        decision.verdict = VersionVerdict::ClientNewer;
    return decision;
}

std::optional<PatchList> ReadPatchList(const net::Packet& reply) {
    net::DownloadInfoReply fields = net::ReadDownloadInfoReply(reply);
    if (fields.ftpServer.empty() || fields.path.empty()) return std::nullopt;
    const auto server = net::SplitAtColon(fields.ftpServer);
    if (server.empty()) return std::nullopt;
    for (const auto& name : fields.archives)
        if (name.empty() || !net::IsSafeArchiveName(name)) return std::nullopt;

    PatchList list;
    list.ftpHost = server[0];
    // A server text with no port keeps the list's port 21.
    if (server.size() > 1) list.ftpPort = net::PortFromText(server[1]);
    list.path = std::move(fields.path);
    list.archives = std::move(fields.archives);
    return list;
}

}  // namespace launcher
