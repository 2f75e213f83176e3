/*
 * Turns a fetched launcher file list into one decision, and builds the failure texts and the
 * one-archive download list that act on it.
 */
#include "app/LauncherFileCheck.h"

#include <vector>

#include "net/UpdateMessages.h"

namespace launcher {

LauncherCheck CompareLauncherFiles(const LauncherFileList& list, const std::set<std::string>& alreadyFetched) {
    LauncherCheck check;
    check.result = list.result;
    // A failed list is passed on as it is, with no file read from disk.
    if (list.result != 0) return check;

    std::vector<LauncherFileEntry> fresh;
    std::vector<LauncherFileEntry> fetched;
    // If A was fetched already and still differs, and B is fresh and differs, the result is 1 for
    // B; if B matches instead, the result is 0 with A as notUpdated.
    for (const auto& entry : list.entries) (alreadyFetched.count(entry.name) ? fetched : fresh).push_back(entry);
    if (auto mismatch = FirstMismatchingFile(fresh)) {
        check.result = 1;
        check.fileToFetch = std::move(*mismatch);
        return check;
    }
    if (auto stale = FirstMismatchingFile(fetched)) check.notUpdated = std::move(*stale);
    return check;
}

std::wstring LauncherCheckFailureText(std::int8_t result) {
    switch (result) {
        case -1: return L"AutoUpdate connection failed.\nFTP server path is missing.";
        case -2: return L"AutoUpdate GET - 1 failed.\nFTP server path is missing.";
        case -4: return L"Update refused: the launcher file list is not signed by the publisher.\nPlease try again later.";
        // -3 and any other value share this text.
        default: return L"AutoUpdate GET - 2 failed.\nFTP server path is missing.";
    }
}

std::string LauncherArchiveName(const std::string& file) { return file + ".zip"; }

net::Packet MakeLauncherArchiveList(const WorkflowState& state, const std::string& file) {
    net::DownloadInfoReply list;
    list.ftpServer = state.launcherFtpServer;
    list.path = state.listPath;
    // The list holds exactly one archive.
    list.archives.push_back(LauncherArchiveName(file));
    return net::MakeDownloadInfoReply(list);
}

}  // namespace launcher
