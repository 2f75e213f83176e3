#include "patch/ResourcePacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "base/LauncherLog.h"
#include "patch/FileIo.h"

namespace launcher {

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
// How many new entries wait to be written to the index together, with one count for all of them. Kept at
// one: after a pack that dies, the next one recognises bytes no entry points at only when they are the
// start of a single loose file; several appended files waiting for their entries would stay as a dead copy.
constexpr std::size_t kNewEntriesPerIndexWrite = 1;
constexpr auto kGameClientCloseWait = std::chrono::milliseconds(1000);

// A replacement's file left by an extraction that was cut short is no resource: never packed.
bool HasPackableName(const std::string& name) {
    return name.find('.') != std::string::npos && name.find(".hdr") == std::string::npos &&
           name.find(".src") == std::string::npos && !IsReplacementName(name);
}

// True when the `length` bytes of the data file from `offset` on are the first `length` bytes of the file at
// `path` (what an append of that file cut short leaves).
bool TailBeginsFile(int dataFd, std::uint64_t offset, std::uint64_t length, const std::string& path) {
    FileDescriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!source.valid() || ::fstat(source.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < length)
        return false;
    std::vector<char> tail(kCopyBufferSize);
    std::vector<char> head(kCopyBufferSize);
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferSize, length - done));
        const ssize_t fromData = ::pread(dataFd, tail.data(), want, static_cast<off_t>(offset + done));
        const ssize_t fromFile = ::pread(source.get(), head.data(), want, static_cast<off_t>(done));
        if (fromData < 0 && errno == EINTR) continue;
        if (fromData <= 0 || fromFile != fromData ||
            !std::equal(tail.begin(), tail.begin() + fromData, head.begin()))
            return false;
        done += static_cast<std::uint64_t>(fromData);
    }
    return true;
}

// Appends the whole content of `sourceFd` to the data file; the number of bytes copied, or nothing
// on a read or write error. Stops at the largest size an index entry can record.
std::optional<std::uint64_t> AppendContent(int sourceFd, int dataFd, std::uint64_t expectedSize) {
    // One buffer for every file of a pack: most resources are small, and a fresh buffer for each
    // would cost more than copying them.
    thread_local std::vector<char> buffer(kCopyBufferSize);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t count = ::read(sourceFd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return copied;
        if (!WriteAll(dataFd, buffer.data(), static_cast<std::size_t>(count))) return std::nullopt;
        copied += static_cast<std::uint64_t>(count);
        if (copied > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        // A read that fell short with all the bytes the listing reported is the end of the file: asking
        // again only to hear so would be one more call for every small resource.
        if (static_cast<std::size_t>(count) < buffer.size() && copied >= expectedSize) return copied;
    }
}

}  // namespace

void ResourcePacker::SetGameClientControl(std::function<bool()> isRunning, std::function<void()> close) {
    isGameClientRunning_ = std::move(isRunning);
    closeGameClient_ = std::move(close);
}

void ResourcePacker::SetDataFileFailureHook(std::function<void(const ResourceFolder&)> hook) {
    dataFileFailure_ = std::move(hook);
}

void ResourcePacker::PackAllFolders(const std::function<void(const ResourceFolder&)>& onFolderPacking) {
    for (const auto& folder : kResourceFolders) {
        if (!PrepareFolder(folder)) continue;
        if (onFolderPacking) onFolderPacking(folder);
        PackFolder(folder);
    }
}

void ResourcePacker::EnsureIndex(const ResourceFolder& folder) {
    const int existing = ::open(folder.indexFile, O_RDONLY | O_CLOEXEC);
    if (existing >= 0) {
        struct stat info {};
        const bool whole = ::fstat(existing, &info) == 0 && info.st_size >= static_cast<off_t>(kIndexCountSize);
        ::close(existing);
        // Shorter than its count, an index holds nothing (its creation was cut short): it is made again.
        if (whole) return;
        LOG_WARN("Index {} is shorter than its count and is made again", folder.indexFile);
    } else if (errno == ENOENT) {
        for (const auto& each : kResourceFolders) ::mkdir(each.folder, 0777);
    } else {
        // An index that exists but cannot be read is left alone: cutting it would lose every entry.
        LOG_WARN("Cannot read the index {} (errno {})", folder.indexFile, errno);
        return;
    }
    // The new index appears in one step, already holding its count. The sibling's name contains ".hdr",
    // so one left behind by a process that died here is never taken for a loose file.
    const std::string sibling = std::string(folder.indexFile) + ".creating";
    FileDescriptor index(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!index.valid() || !WriteAll(index.get(), EncodeUInt32LE(0).data(), kIndexCountSize) ||
        ::rename(sibling.c_str(), folder.indexFile) != 0) {
        LOG_WARN("Cannot create the index {}", folder.indexFile);
        ::unlink(sibling.c_str());
    }
}

void ResourcePacker::CollectLooseFiles(const std::string& folderPath) {
    DIR* listing = ::opendir(folderPath.c_str());
    if (!listing) {
        std::printf("Path not found: [%s]\n", folderPath.c_str());
        std::fflush(stdout);
        return;
    }
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folderPath + "/" + name;
        struct stat info {};
        // Links are not followed: a linked folder could lead out of the game folder or round in a circle.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            CollectLooseFiles(path);
        } else if (S_ISREG(info.st_mode) && HasPackableName(name)) {
            fileList_.push_back({path, static_cast<std::uint32_t>(info.st_size)});
        }
    }
    ::closedir(listing);
}

std::string ResourcePacker::EntryName(const std::string& path) {
    const auto slash = path.find('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::optional<IndexEntry> ResourcePacker::FindEntry(std::string_view name) const {
    return index_.Find(name);
}

bool ResourcePacker::PrepareFolder(const ResourceFolder& folder) {
    EnsureIndex(folder);
    fileList_.clear();
    CollectLooseFiles(folder.folder);
    if (fileList_.empty()) return false;

    if (isGameClientRunning_ && isGameClientRunning_()) {
        if (closeGameClient_) closeGameClient_();
        std::this_thread::sleep_for(kGameClientCloseWait);
    }

    const int data = ::open(folder.dataFile, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (data < 0) {
        LOG_ERROR("Cannot open the data file {} for appending (errno {})", folder.dataFile, errno);
        if (dataFileFailure_) dataFileFailure_(folder);
        return false;
    }
    ::close(data);
    return true;
}

bool ResourcePacker::ReadIndexImage(const std::string& indexPath) {
    indexImage_.clear();
    indexImageSize_ = 0;
    index_ = ResourceIndex(std::string_view());
    FileDescriptor index(::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!index.valid()) return false;
    char buffer[kCopyBufferSize / 4];
    for (;;) {
        const ssize_t count = ::read(index.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) break;
        indexImage_.append(buffer, static_cast<std::size_t>(count));
        if (indexImage_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    indexImageSize_ = static_cast<std::uint32_t>(indexImage_.size());
    index_ = ResourceIndex(std::string_view(indexImage_.data(), indexImageSize_));
    return true;
}

bool ResourcePacker::PackFile(const LooseFile& file, int indexFd, int dataFd, std::uint64_t& dataEnd,
                              PendingEntries& pending) {
    // Without an access-time update: the file is deleted right after, and the update would cost a
    // journal entry for each one. Only the file's owner may ask that; anyone else reads it as usual.
    FileDescriptor source(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME));
    if (!source.valid() && errno == EPERM) source.Reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        LOG_WARN("Cannot read the loose file {}", file.path);
        return false;
    }
    const std::uint64_t offset = dataEnd;

    // The bytes go first; an entry only ever points at bytes that are all there.
    const auto copied = AppendContent(source.get(), dataFd, file.size);
    if (!copied || offset + *copied > std::numeric_limits<std::uint32_t>::max()) {
        LOG_WARN("Cannot append {} to the data file", file.path);
        if (::ftruncate(dataFd, static_cast<off_t>(offset)) != 0) {
            LOG_WARN("Cannot cut the data file back after a failed append");
            // Its end is wherever the failed append left it.
            struct stat dataInfo {};
            if (::fstat(dataFd, &dataInfo) == 0) dataEnd = static_cast<std::uint64_t>(dataInfo.st_size);
        }
        return false;
    }
    dataEnd = offset + *copied;
    const auto entryOffset = static_cast<std::uint32_t>(offset);
    const auto entrySize = static_cast<std::uint32_t>(*copied);
    // Closed before it is deleted: a file deleted while open is freed only at its close, after a
    // detour through the file system's list of open deleted files that costs more than the copy.
    source.Close();

    const std::string name = EntryName(file.path);
    if (const auto entry = FindEntry(name)) {
        std::string fields = EncodeUInt32LE(entryOffset);
        AppendUInt32LE(fields, entrySize);
        if (!WriteAllAt(indexFd, fields, entry->OffsetFieldPosition())) {
            LOG_WARN("Cannot update the index entry of {}", file.path);
            return false;
        }
        if (::unlink(file.path.c_str()) != 0) LOG_WARN("Cannot delete the packed file {}", file.path);
        return true;
    }
    // A new entry waits for the next index write, and its loose file with it.
    pending.entries += EncodeIndexEntry(name, entryOffset, entrySize);
    pending.files.push_back(&file);
    return true;
}

std::size_t ResourcePacker::WritePendingEntries(int indexFd, PendingEntries& pending, std::size_t& entryEnd,
                                                std::uint32_t& count) {
    if (pending.files.empty()) return 0;
    const auto added = static_cast<std::uint32_t>(pending.files.size());
    std::size_t packed = 0;
    // The entries are whole before the count covers them, and the count before their loose files go.
    if (WriteAllAt(indexFd, pending.entries, entryEnd) && WriteAllAt(indexFd, EncodeUInt32LE(count + added), 0)) {
        entryEnd += pending.entries.size();
        count += added;
        for (const LooseFile* file : pending.files)
            if (::unlink(file->path.c_str()) != 0) LOG_WARN("Cannot delete the packed file {}", file->path);
        packed = pending.files.size();
    } else {
        // Their bytes stay in the data file as unused space; the loose files stay for the next pack.
        for (const LooseFile* file : pending.files) LOG_WARN("Cannot add an index entry for {}", file->path);
    }
    pending.entries.clear();
    pending.files.clear();
    return packed;
}

void ResourcePacker::PackFolder(const ResourceFolder& folder) {
    const std::vector<LooseFile> files = std::move(fileList_);
    fileList_.clear();
    if (!ReadIndexImage(folder.indexFile)) {
        LOG_WARN("Cannot read the index {}", folder.indexFile);
        return;
    }
    FileDescriptor index(::open(folder.indexFile, O_RDWR | O_CLOEXEC));
    FileDescriptor data(::open(folder.dataFile, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!index.valid() || !data.valid()) {
        LOG_WARN("Cannot open the pair {} / {} for packing", folder.indexFile, folder.dataFile);
        return;
    }

    const ResourceIndex& parsed = index_;
    std::uint32_t count = static_cast<std::uint32_t>(parsed.entries().size());
    std::size_t entryEnd = parsed.usableEnd();
    if (!parsed.consistent()) {
        // A short index, a count that runs past the entries, or entries beyond the count: keep the whole
        // counted entries and drop the rest. The count is lowered first, so it never covers dropped bytes.
        LOG_WARN("Index {} has {} usable of {} counted entries; the rest is dropped", folder.indexFile, count,
                 parsed.storedCount());
        if (!WriteAllAt(index.get(), EncodeUInt32LE(count), 0) ||
            ::ftruncate(index.get(), static_cast<off_t>(entryEnd)) != 0) {
            LOG_WARN("Cannot repair the index {}", folder.indexFile);
            return;
        }
    }

    CutUnreferencedTail(folder, parsed, files, data.get());

    // The data file's end, kept as the files are appended: this pack is the file's only writer.
    struct stat dataInfo {};
    if (::fstat(data.get(), &dataInfo) != 0) {
        LOG_WARN("Cannot read the size of the data file {}", folder.dataFile);
        return;
    }
    std::uint64_t dataEnd = static_cast<std::uint64_t>(dataInfo.st_size);
    std::size_t packed = 0;
    PendingEntries pending;
    for (const auto& file : files) {
        // Waiting entries go in before an entry is updated in place: the update points past their bytes,
        // and bytes no entry points at must only ever be at the data file's end, where the next pack
        // cuts them off if this one dies.
        if (!pending.files.empty() && FindEntry(EntryName(file.path)))
            packed += WritePendingEntries(index.get(), pending, entryEnd, count);
        const std::size_t waiting = pending.files.size();
        if (!PackFile(file, index.get(), data.get(), dataEnd, pending)) continue;
        if (pending.files.size() == waiting)
            ++packed;  // an entry of the index, updated in place
        else if (pending.files.size() == kNewEntriesPerIndexWrite)
            packed += WritePendingEntries(index.get(), pending, entryEnd, count);
    }
    packed += WritePendingEntries(index.get(), pending, entryEnd, count);
    LOG_INFO("Packed {} of {} loose files into {}", packed, files.size(), folder.dataFile);
}

void ResourcePacker::CutUnreferencedTail(const ResourceFolder& folder, const ResourceIndex& index,
                                         const std::vector<LooseFile>& files, int dataFd) {
    std::uint64_t used = 0;
    for (const auto& entry : index.entries())
        used = std::max<std::uint64_t>(used, std::uint64_t{entry.offset} + entry.size);
    struct stat info {};
    if (::fstat(dataFd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) <= used) return;
    const std::uint64_t tail = static_cast<std::uint64_t>(info.st_size) - used;
    // A pack that died before writing an entry left its file's bytes, or the first of them, at the end; the
    // loose file is still there and is packed again now, and those bytes would stay as a dead copy for good.
    // Only bytes shown to be such a start go: any other bytes past the entries (an index made anew over a
    // full data file, a pair from another tool) may be all that is left of resources, and stay.
    const bool leftByAPack = std::any_of(files.begin(), files.end(), [&](const LooseFile& file) {
        return TailBeginsFile(dataFd, used, tail, file.path);
    });
    if (!leftByAPack) {
        LOG_WARN("{} holds {} bytes that no entry points at; they are kept", folder.dataFile, tail);
        return;
    }
    LOG_WARN("{} holds {} bytes that no entry points at, left by a pack that was cut short; they are cut off",
             folder.dataFile, tail);
    if (::ftruncate(dataFd, static_cast<off_t>(used)) != 0)
        LOG_WARN("Cannot cut the data file {} back (errno {})", folder.dataFile, errno);
}

ResourcePacker& GetResourcePacker() {
    static ResourcePacker* const packer = new ResourcePacker();
    return *packer;
}

}  // namespace launcher
