// Installing one downloaded patch archive: unpack it into the game folder, delete it, and record the client
// version it brings (unless it is a replacement of the launcher's own files).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/IUpdateView.h"
#include "app/WorkflowState.h"

namespace launcher {

// The version a patch archive brings, read from the four characters before the name's last four ("1535" in
// "Ardenhold1535.zip", "12" in "Ardenhold12ab.zip") the way the C library reads a number: leading blanks, a
// sign, digits up to the first other character; kept to 16 bits. Nothing when the name is shorter than
// eight characters or those four characters hold no number: such an archive records no version.
std::optional<std::uint16_t> ArchiveVersion(const std::string& archivePath);

struct ArchiveInstaller {
    std::function<bool(const std::string& archivePath)> extract;
    std::function<bool(std::uint16_t version)> writeClientVersion;
};

// The installation of the current archive, up to the recorded version: "Applying update.." with the bar full,
// unpacking, then (when that worked) the queue's front is done, the archive deleted and, for a client patch,
// its version written to Server.ini. False when the archive could not be unpacked; the state and the archive
// are then left as they were.
bool InstallCurrentArchive(WorkflowState& state, IUpdateView& view, const ArchiveInstaller& installer);

// An archive's files get default permissions; a new launcher it delivered (`delivered`) is given those of the
// launcher it is to replace (`current`), so that it can be started. Nothing happens when either is missing.
void MakeDeliveredLauncherRunnable(const std::string& delivered = "Launcher2.exe",
                                   const std::string& current = "Launcher.exe");

}  // namespace launcher
