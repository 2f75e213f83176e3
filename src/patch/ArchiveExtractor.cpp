#include "patch/ArchiveExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "base/LauncherLog.h"
#include "patch/FileIo.h"

namespace launcher {

namespace {

constexpr unsigned kNameBufferSize = 512;  // entry names of up to 511 bytes
constexpr unsigned kDataBufferSize = 8192;

// Closes the archive, and with it an entry still open, on every way out.
class ArchiveHandle {
public:
    explicit ArchiveHandle(unzFile file) : file_(file) {}
    ~ArchiveHandle() {
        if (file_) unzClose(file_);
    }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    unzFile get() const { return file_; }

private:
    unzFile file_;
};

// Where one file entry's data goes. A writable target is written through a replacement that takes its
// place only after the entry's checksum proved good, so damaged data never destroys a good file; the
// target itself is never written in place. A target that exists but cannot be written is left as it is
// and the data is only read.
class EntryTarget {
public:
    explicit EntryTarget(std::string path) : path_(std::move(path)), replacement_(path_) {}

    // False (logged) when the target can be neither replaced nor read.
    bool Open() {
        struct stat existing {};
        const bool exists = ::stat(path_.c_str(), &existing) == 0;
        // Only a regular file can be a target (opening a folder, device or pipe would not mean a file).
        if (exists && !S_ISREG(existing.st_mode)) {
            LOG_WARN("{} is not a file and cannot be replaced", path_);
            return false;
        }
        if (exists) {
            const int probe = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (probe < 0) return OpenForReadingOnly();
            ::close(probe);
        }
        if (replacement_.Create(exists ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt)) return true;
        // Writing the target in place would destroy it before the data is known to be good.
        const int error = errno;
        const auto slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash);
        struct stat folderInfo {};
        if (error == ENOENT && !folder.empty() && ::stat(folder.c_str(), &folderInfo) != 0) {
            // The usual fault of an archive made by hand: the operator must add the folder entry.
            LOG_WARN("Cannot unpack {}: the folder {} does not exist; the archive needs a folder entry {}/ "
                     "before the files in it (parent folders first)",
                     path_, folder, folder);
            return false;
        }
        LOG_WARN("Cannot create a new file beside {}: {} (errno {})", path_, std::strerror(error), error);
        return false;
    }

    bool Write(const char* data, std::size_t size) { return skipping_ || WriteAll(replacement_.fd(), data, size); }

    // Puts the written data in place of the target.
    bool Commit() { return skipping_ || replacement_.Commit(false); }

    bool skipping() const { return skipping_; }

private:
    bool OpenForReadingOnly() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOG_WARN("Cannot open {} for writing or reading: {}", path_, std::strerror(errno));
            return false;
        }
        ::close(fd);
        skipping_ = true;
        return true;
    }

    std::string path_;
    ReplacementFile replacement_;
    bool skipping_ = false;
};

// Copies the open entry's data into the target; false on damaged data or a failed write.
// minizip checks an entry's checksum only when the data reached the entry's recorded size, and a
// damaged deflate stream can end before that; so data that ends short is damaged as well.
bool CopyEntryData(unzFile archive, EntryTarget& target, uLong expectedSize) {
    char buffer[kDataBufferSize];
    uLong copied = 0;
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer, kDataBufferSize);
        if (count < 0) return false;
        if (count == 0) return copied == expectedSize;
        if (!target.Write(buffer, static_cast<std::size_t>(count))) return false;
        copied += static_cast<uLong>(count);
    }
}

// ZIP compression methods the unzip library reads.
constexpr uLong kStored = 0;
constexpr uLong kDeflated = 8;

const char* CompressionMethodName(uLong method) {
    switch (method) {
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 93: return "Zstandard";
        case 95: return "xz";
        case 9: return "deflate64";
        case 99: return "AES encryption";
        default: return "unknown";
    }
}

bool ExtractFileEntry(unzFile archive, const std::string& name, const unz_file_info& info) {
    // Checked before opening: the library hands out the raw bytes of a bzip2 entry instead of refusing
    // it. Said in words, so that whoever reads a player's log knows how to make the archive anew.
    if (info.compression_method != kStored && info.compression_method != kDeflated) {
        LOG_WARN("Cannot unpack archive entry {}: it uses compression method {} ({}); only stored (0) and "
                 "deflate (8) entries can be unpacked",
                 name, info.compression_method, CompressionMethodName(info.compression_method));
        return false;
    }
    // Also before opening: without a password the library opens an encrypted entry and reads scrambled
    // bytes, which would only fail later as a damaged entry.
    if (info.flag & 1) {
        LOG_WARN("Cannot unpack archive entry {}: it is encrypted", name);
        return false;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        LOG_WARN("Cannot open archive entry {}: its header is damaged", name);
        return false;
    }
    const uLong size = info.uncompressed_size;
    EntryTarget target(name);
    if (!target.Open()) return false;
    if (target.skipping()) LOG_WARN("{} is not writable and stays as it is", name);
    if (!CopyEntryData(archive, target, size)) {
        LOG_WARN("Cannot read or write the data of entry {}", name);
        return false;
    }
    const int closed = unzCloseCurrentFile(archive);
    if (closed != UNZ_OK) {
        LOG_WARN("Entry {} is damaged (code {})", name, closed);
        return false;
    }
    if (!target.Commit()) {
        LOG_WARN("Cannot put {} in place", name);
        return false;
    }
    return true;
}

// True for an archive with no entries: just the end-of-directory record (plus its comment) at offset 0.
// minizip takes a directory at offset 0 for a missing one and refuses to open such an archive.
bool IsEmptyArchive(const std::string& archivePath) {
    constexpr std::size_t kEndRecordSize = 22;
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char record[kEndRecordSize];
    struct stat info {};
    const bool read = ::fstat(fd, &info) == 0 && ::read(fd, record, sizeof record) == sizeof record;
    ::close(fd);
    if (!read) return false;
    const auto field = [&](std::size_t at) { return record[at] | record[at + 1] << 8; };
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && field(8) == 0 &&
           field(10) == 0 && static_cast<std::size_t>(info.st_size) == kEndRecordSize + field(20);
}

}  // namespace

bool IsUnsafeEntryName(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool ExtractArchive(const std::string& archivePath) {
    ArchiveHandle archive(unzOpen(archivePath.c_str()));
    if (!archive.get() && IsEmptyArchive(archivePath)) return true;
    if (!archive.get()) {
        LOG_WARN("Cannot open archive {}", archivePath);
        return false;
    }
    unz_global_info global{};
    if (unzGetGlobalInfo(archive.get(), &global) != UNZ_OK) {
        LOG_WARN("Cannot read the directory of archive {}", archivePath);
        return false;
    }
    // Each folder a file goes into is first rid of what an extraction cut short left there.
    std::set<std::string> clearedFolders;
    for (uLong index = 0; index < global.number_entry; ++index) {
        char nameBuffer[kNameBufferSize] = {};
        unz_file_info info{};
        if (unzGetCurrentFileInfo(archive.get(), &info, nameBuffer, kNameBufferSize - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            LOG_WARN("Cannot read entry {} of archive {}", index, archivePath);
            return false;
        }
        // A longer name would be cut short and land under another name.
        if (info.size_filename >= kNameBufferSize) {
            LOG_WARN("Entry {} of archive {} has a name too long", index, archivePath);
            return false;
        }
        std::string name(nameBuffer);
        if (IsUnsafeEntryName(name)) {
            LOG_WARN("Entry name {} points outside the game folder", name);
            return false;
        }
        // Archives made on Windows may separate folders with "\".
        std::replace(name.begin(), name.end(), '\\', '/');

        if (!name.empty() && name.back() == '/') {
            ::mkdir(name.c_str(), 0777);  // one level; an existing folder is fine
        } else {
            const auto slash = name.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash);
            if (clearedFolders.insert(folder).second) RemoveLeftoverReplacements(folder);
            if (!ExtractFileEntry(archive.get(), name, info)) return false;
        }

        if (index + 1 < global.number_entry && unzGoToNextFile(archive.get()) != UNZ_OK) {
            LOG_WARN("Cannot step to the next entry of archive {}", archivePath);
            return false;
        }
    }
    return true;
}

}  // namespace launcher
