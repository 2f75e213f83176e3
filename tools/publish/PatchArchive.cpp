/*
 * Builds patch archives from two game trees. CompareTrees walks the new tree in sorted order and
 * asks KindOf what each name is in both trees. It compares files by content and recurses into
 * folders, producing the archive entries and the names the new tree dropped. PatchArchiveName
 * gives the file name that launchers read a version from. WritePatchArchive feeds the entries in
 * order to ArchiveWriter, which stats each source and writes it into a minizip archive; that
 * archive is removed unless Finish completes.
 */
#include "PatchArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "OutputFiles.h"
#include "PublishError.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestEntryName = 511;  // the launchers read entry names into 512 bytes
constexpr std::size_t kBlockSize = 64 * 1024;

enum class Kind { kNone, kFile, kFolder, kOther };

// Links are followed for files; a link to a folder is refused rather than walked (it may loop).
Kind KindOf(const fs::path& path) {
    std::error_code error;
    const auto link = fs::symlink_status(path, error);
    // A missing name, or one whose link status cannot be read, counts as absent.
    if (error || link.type() == fs::file_type::not_found) return Kind::kNone;
    const auto target = fs::status(path, error);
    // A link whose target cannot be reached is neither file nor folder.
    if (error) return Kind::kOther;
    if (fs::is_regular_file(target)) return Kind::kFile;
    if (fs::is_directory(target) && !fs::is_symlink(link)) return Kind::kFolder;
    return Kind::kOther;
}

// Sorting makes the entry order, and so the archive, the same on every run over the same trees.
std::vector<std::string> SortedChildren(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) throw PublishError(folder.string() + ": " + error.message());
    std::sort(names.begin(), names.end());
    return names;
}

void CheckEntryName(const std::string& name) {
    // Folder names are checked with their trailing '/', so that byte counts toward the 511.
    if (name.size() > kLongestEntryName)
        throw PublishError("'" + name + "': names longer than 511 bytes cannot be unpacked by the launchers");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 0x20 || byte == 0x7F)
            throw PublishError("'" + name + "': names with '\\' or control characters cannot be unpacked as such");
    }
}

bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Files of different size differ without being read.
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    const auto closeBoth = [&] {
        if (fa >= 0) ::close(fa);
        if (fb >= 0) ::close(fb);
    };
    if (fa < 0 || fb < 0) {
        closeBoth();
        throw PublishError((fa < 0 ? a : b).string() + " cannot be read");
    }
    const auto blockA = std::make_unique<char[]>(kBlockSize);
    const auto blockB = std::make_unique<char[]>(kBlockSize);
    bool same = true;
    for (;;) {
        // Regular files of equal size: a short read of one is matched by reading the other as far.
        const ssize_t n = ::read(fa, blockA.get(), kBlockSize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Reaching the end of `a` with every block matched means equal; a read error means not
            // equal.
            same = n == 0;
            break;
        }
        ssize_t m = 0;
        while (m < n) {
            const ssize_t got = ::read(fb, blockB.get() + m, static_cast<std::size_t>(n - m));
            if (got < 0 && errno == EINTR) continue;
            // If `b` ends or fails early, m stays short of n, which counts as a difference.
            if (got <= 0) break;
            m += got;
        }
        if (m != n || std::memcmp(blockA.get(), blockB.get(), static_cast<std::size_t>(n)) != 0) {
            same = false;
            break;
        }
    }
    closeBoth();
    return same;
}

std::string Joined(const std::string& folder, const std::string& name) {
    // Joined("", "maps") is "maps"; Joined("maps", "a.pak") is "maps/a.pak".
    return folder.empty() ? name : folder + "/" + name;
}

// Every file and folder under the old tree's `relative` folder, which the new tree lacks as a whole.
void CollectDeleted(const fs::path& oldRoot, const std::string& relative, std::vector<std::string>& deleted) {
    // The folder is listed before its content, which follows in sorted order.
    deleted.push_back(relative + "/");
    for (const auto& name : SortedChildren(oldRoot / relative)) {
        const std::string child = Joined(relative, name);
        if (KindOf(oldRoot / child) == Kind::kFolder)
            CollectDeleted(oldRoot, child, deleted);
        else
            deleted.push_back(child);
    }
}

// The entries for the new tree's folder `relative` ("" for the top), each folder before its content.
void CompareFolder(const fs::path& oldRoot, const fs::path& newRoot, const std::string& relative,
                   TreeChanges& changes) {
    for (const auto& name : SortedChildren(newRoot / relative)) {
        const std::string child = Joined(relative, name);
        const Kind now = KindOf(newRoot / child);
        const Kind before = KindOf(oldRoot / child);
        if (now == Kind::kOther) throw PublishError((newRoot / child).string() + " is neither a file nor a folder");
        // An old name that was a link to a folder, or unreadable, also differs from `now` here and
        // is refused.
        if (before != Kind::kNone && before != now)
            throw PublishError("'" + child + "' is a " + (now == Kind::kFolder ? "folder" : "file") +
                               " in the new tree but not in the old one; an archive cannot turn one into the other");
        if (now == Kind::kFolder) {
            CheckEntryName(child + "/");
            TreeChanges inside;
            // The content is compared first so that the folder entry is emitted only when the
            // folder is new or something inside changed. With only maps/a.pak changed, entries
            // gain "maps/" then "maps/a.pak"; an unchanged maps adds none.
            CompareFolder(oldRoot, newRoot, child, inside);
            if (before == Kind::kNone || !inside.entries.empty()) {
                changes.entries.push_back(child + "/");
                changes.entries.insert(changes.entries.end(), inside.entries.begin(), inside.entries.end());
            }
            // Deletions inside are kept even when the folder itself adds no entries.
            changes.deleted.insert(changes.deleted.end(), inside.deleted.begin(), inside.deleted.end());
        } else {
            CheckEntryName(child);
            // Content is compared only for files the old tree also holds.
            if (before == Kind::kNone || !SameContent(oldRoot / child, newRoot / child)) changes.entries.push_back(child);
        }
    }
    // A folder that is new in this tree has nothing old to find missing.
    if (KindOf(oldRoot / relative) != Kind::kFolder) return;
    for (const auto& name : SortedChildren(oldRoot / relative)) {
        const std::string child = Joined(relative, name);
        // Names still present were handled by the loop above.
        if (KindOf(newRoot / child) != Kind::kNone) continue;
        if (KindOf(oldRoot / child) == Kind::kFolder)
            CollectDeleted(oldRoot, child, changes.deleted);
        else
            changes.deleted.push_back(child);
    }
}

// Closes the archive on every way out; a failed archive is removed.
class ArchiveWriter {
public:
    explicit ArchiveWriter(const std::string& path) : path_(path), zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
        if (!zip_) throw PublishError(SystemError(path));
    }
    // If zip_ is still set, Finish was not reached, so the partial archive is closed and deleted.
    ~ArchiveWriter() {
        if (zip_) {
            zipClose(zip_, nullptr);
            ::unlink(path_.c_str());
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void Add(const std::string& name, const fs::path& source) {
        struct stat info {};
        // stat follows links, so a linked file is stored with its target's content, time and mode.
        if (::stat(source.c_str(), &info) != 0) throw PublishError(SystemError(source.string()));
        const bool folder = S_ISDIR(info.st_mode);
        zip_fileinfo entry{};
        std::tm local{};
        const std::time_t modified = info.st_mtime;
        // ZIP times are local MS-DOS date fields, so the modification time is broken down in local
        // time.
        localtime_r(&modified, &local);
        entry.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        entry.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        entry.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        entry.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        entry.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // The MS-DOS date holds only the years 1980 to 2107, so a time outside is pinned to the
        // nearest end: tm_year 124 gives 2024, and a 1970 time gives 1980.
        entry.tmz_date.tm_year = static_cast<uInt>(std::clamp(local.tm_year + 1900, 1980, 2107));
        // Unix permissions in the high half (read by unzip), the MS-DOS folder bit in the low half.
        entry.external_fa = (static_cast<uLong>(info.st_mode) & 0xFFFF) << 16 | (folder ? 0x10 : 0);
        // Version made by: host 3 (Unix) in the high byte and ZIP specification 3.0 in the low, so
        // the Unix permissions above are honoured.
        constexpr uLong kMadeOnUnix = 3 << 8 | 30;
        // Files of 0xFFFFFFFF bytes or more need ZIP64 sizes; folders never do.
        const bool large = !folder && static_cast<std::uint64_t>(info.st_size) >= 0xFFFFFFFFull;
        // Folders are stored with method 0 and no level; files are raw-deflated (-MAX_WBITS) at
        // best compression.
        const int opened = zipOpenNewFileInZip4_64(zip_, name.c_str(), &entry, nullptr, 0, nullptr, 0, nullptr,
                                                   folder ? 0 : Z_DEFLATED, folder ? 0 : Z_BEST_COMPRESSION, 0,
                                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                                   kMadeOnUnix, 0, large ? 1 : 0);
        if (opened != ZIP_OK) throw PublishError(path_ + ": cannot add " + name);
        if (!folder) CopyData(source);
        if (zipCloseFileInZip(zip_) != ZIP_OK) throw PublishError(path_ + ": cannot finish " + name);
    }

    void Finish() {
        const int closed = zipClose(zip_, nullptr);
        // zip_ is cleared before the result is checked, so the destructor never closes the handle
        // a second time.
        zip_ = nullptr;
        if (closed != ZIP_OK) {
            ::unlink(path_.c_str());
            throw PublishError(path_ + ": cannot be written whole");
        }
    }

private:
    void CopyData(const fs::path& source) {
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw PublishError(SystemError(source.string()));
        const auto block = std::make_unique<char[]>(kBlockSize);
        for (;;) {
            const ssize_t n = ::read(fd, block.get(), kBlockSize);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            // A read error or a refused write stops the entry, and the destructor then removes the
            // whole archive.
            if (n < 0 || zipWriteInFileInZip(zip_, block.get(), static_cast<unsigned>(n)) != ZIP_OK) {
                const std::string reason = n < 0 ? SystemError(source.string()) : path_ + ": cannot be written";
                ::close(fd);
                throw PublishError(reason);
            }
        }
        ::close(fd);
    }

    std::string path_;
    zipFile zip_;
};

}  // namespace

TreeChanges CompareTrees(const std::string& oldTree, const std::string& newTree) {
    // Both roots must be real folders; a link to a folder counts as other.
    if (KindOf(oldTree) != Kind::kFolder) throw PublishError(oldTree + " is not a folder");
    if (KindOf(newTree) != Kind::kFolder) throw PublishError(newTree + " is not a folder");
    TreeChanges changes;
    CompareFolder(oldTree, newTree, "", changes);
    return changes;
}

std::string PatchArchiveName(std::string_view prefix, int version) {
    if (version < 1 || version > 9999)
        throw PublishError("version " + std::to_string(version) + " does not fit the four digits of an archive name");
    const bool plain = !prefix.empty() && prefix != "." && prefix != ".." &&
                       std::none_of(prefix.begin(), prefix.end(), [](char c) {
                           return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                       });
    if (!plain) throw PublishError("'" + std::string(prefix) + "' is not a plain file name to begin archive names with");
    char digits[8];
    // Version 42 becomes "0042", so prefix "Game" gives "Game0042.zip". The range check above
    // keeps it to four digits inside the 8-byte buffer.
    std::snprintf(digits, sizeof digits, "%04d", version);
    return std::string(prefix) + digits + ".zip";
}

void WritePatchArchive(const std::string& newTree, const std::vector<std::string>& entries,
                       const std::string& archivePath) {
    ArchiveWriter archive(archivePath);
    for (const auto& name : entries) {
        // Folder entries keep their '/' in the archive but name their source without it: "maps/"
        // is read from newTree/maps.
        const std::string relative = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
        archive.Add(name, fs::path(newTree) / relative);
    }
    // Reached only when every entry was added; any throw before this leaves the archive for the
    // destructor to delete.
    archive.Finish();
}

}  // namespace publish
