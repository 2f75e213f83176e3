// Unpacking a downloaded patch archive (ZIP) into the game folder, the current working directory.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Unpacks every entry of the archive at `archivePath`, in archive order, relative to the current
// folder. Returns false on the first entry that cannot be unpacked; entries before it stay written.
// A file whose data turns out to be damaged never replaces the file that was there before, and a file
// is never written in place: where no new file can be made beside it, the extraction fails and the
// file stays as it was. Files left beside their targets by an extraction that was cut short are
// removed from each folder before the first file goes into it.
bool ExtractArchive(const std::string& archivePath);

// True when an entry name could reach outside the folder it is unpacked into: an absolute name,
// a drive letter, or a ".." component ("/" and "\" both count as separators).
bool IsUnsafeEntryName(std::string_view name);

}  // namespace launcher
