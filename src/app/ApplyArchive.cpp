/*
 * Installs one downloaded patch archive through the view and an injected installer. The order is
 * fixed: status text and a full bar first, then extraction, then queue and counter bookkeeping and
 * deletion of the archive. Last, for a client patch only, the version taken from the archive's
 * name is written.
 */
#include "app/ApplyArchive.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/LauncherLog.h"

namespace launcher {

std::optional<std::uint16_t> ArchiveVersion(const std::string& archivePath) {
    // The four digits plus the four characters after them need at least eight characters; "a.zip"
    // gives nothing.
    if (archivePath.size() < 8) return std::nullopt;
    const std::string digits = archivePath.substr(archivePath.size() - 8, 4);
    const char* begin = digits.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin) return std::nullopt;  // no number at all
    // A sign survives into the cast: "-999" becomes 65536 - 999 = 64537.
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFF);
}

bool InstallCurrentArchive(WorkflowState& state, IUpdateView& view, const ArchiveInstaller& installer) {
    view.SetStatusText(L"Applying update..");
    view.SetProgressText(L"Decompressing..");
    view.SetProgressPos(state.currentArchiveSize);

    const std::string archive = state.currentArchivePath;
    if (!installer.extract(archive)) {
        LOG_ERROR("Archive {} could not be unpacked", archive);
        return false;
    }
    if (!state.pendingArchives.empty()) state.pendingArchives.pop_front();
    ++state.installedArchives;
    // Only the name is read after this, so deleting the archive first leaves the version intact; a
    // failed delete is not logged.
    if (std::remove(archive.c_str()) == 0) LOG_INFO("Installed archive deleted");

    // Launcher archives stop here, after the same bookkeeping as client patches.
    if (state.launcherUpdate) return true;
    if (const auto version = ArchiveVersion(archive)) {
        // A failed write is only logged; the archive still counts as installed.
        const bool written = installer.writeClientVersion(*version);
        LOG_INFO("Client version {} recorded from {} ({})", *version, archive, written ? "written" : "not written");
    } else {
        LOG_WARN("Archive name {} carries no version; the client version stays as it was", archive);
    }
    return true;
}

void MakeDeliveredLauncherRunnable(const std::string& delivered, const std::string& current) {
    struct stat running {};
    struct stat arrived {};
    if (::stat(current.c_str(), &running) != 0 || ::stat(delivered.c_str(), &arrived) != 0) return;
    // The mask 07777 keeps the permission, set-id and sticky bits and leaves the file type out;
    // chmod runs only when these differ.
    const mode_t mode = running.st_mode & 07777;
    if ((arrived.st_mode & 07777) == mode) return;
    if (::chmod(delivered.c_str(), mode) != 0) LOG_WARN("The new launcher could not be made runnable.");
}

}  // namespace launcher
