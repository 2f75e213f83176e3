/*
 * Provides an owned descriptor, write loops that survive short and interrupted writes, and a file
 * replacement made by writing a uniquely named new file in the target's folder and renaming it
 * over the target. Create must succeed before fd() is written through and Commit is called.
 * Anything not committed is removed by Discard, which the destructor runs. A process killed before
 * Commit leaves its new file behind; RemoveLeftoverReplacements deletes the regular files whose
 * names IsReplacementName accepts.
 */
#include "patch/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/LauncherLog.h"

namespace launcher {

FileDescriptor::~FileDescriptor() { Close(); }

void FileDescriptor::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Set to -1 so that a second Close, Reset or the destructor never closes a number the system
    // has since given to another open file.
    fd_ = -1;
}

void FileDescriptor::Reset(int fd) {
    Close();
    fd_ = fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write moves past only the bytes taken, and the loop sends the rest: asked for
        // 8192, a write of 4096 leaves 4096 for the next call.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteAllAt(int fd, const std::string& bytes, std::size_t position) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The offset advances with `done`, so after a partial write the rest lands right after the
        // bytes already written.
        const ssize_t written =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position + done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

constexpr std::string_view kReplacementTag = ".replacing-";
constexpr std::string_view kEarlierUnpackingTag = ".unpacking-";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits a name ending in `tag`, digits, "-", digits; returns what stands before the tag.
std::optional<std::string_view> PrefixBeforeNumbers(std::string_view name, std::string_view tag) {
    // Works from the end: for ".replacing-123-4" it skips "4", steps over the "-", skips "123",
    // checks that the tag ends there and returns the empty prefix. A name without digits on both
    // sides of the "-" gives nothing.
    std::size_t end = name.size();
    const auto skipDigits = [&] {
        const std::size_t start = end;
        while (end > 0 && IsDigit(name[end - 1])) --end;
        return end < start;
    };
    if (!skipDigits() || end == 0 || name[end - 1] != '-') return std::nullopt;
    --end;
    if (!skipDigits() || end < tag.size() || name.substr(end - tag.size(), tag.size()) != tag) return std::nullopt;
    return name.substr(0, end - tag.size());
}

}  // namespace

bool IsReplacementName(std::string_view fileName) {
    const auto ours = PrefixBeforeNumbers(fileName, kReplacementTag);
    // A current replacement's name begins with its tag, so its prefix must be empty; the earlier
    // form needs a NAME before its tag.
    if (ours && ours->empty()) return true;
    const auto earlier = PrefixBeforeNumbers(fileName, kEarlierUnpackingTag);
    return earlier && !earlier->empty();
}

void RemoveLeftoverReplacements(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* item = ::readdir(listing)) {
        if (!IsReplacementName(item->d_name)) continue;
        const std::string path = folder + "/" + item->d_name;
        struct stat info {};
        // lstat with the regular-file test leaves links and folders that bear such a name
        // untouched.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0)
            LOG_INFO("Removed {}, left by an update that was cut short", path);
        else
            LOG_WARN("Cannot remove {}, left by an update that was cut short (errno {})", path, errno);
    }
    ::closedir(listing);
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {}

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Create(std::optional<mode_t> keepBits) {
    Discard();
    // The process id and a counter shared by every call keep candidate names apart within a
    // process and between processes. O_EXCL still refuses a leftover of the same name, and up to
    // 16 attempts are made while the error is EEXIST.
    static std::atomic<unsigned> counter{0};
    const auto slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = folder + "/" + std::string(kReplacementTag) + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1));
        // O_EXCL: never a file or link that is already there.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = std::move(candidate);
            // The target's own permission bits are copied, so the file that takes its place keeps
            // them.
            if (keepBits && ::fchmod(fd_, *keepBits) != 0) {
                const int error = errno;
                Discard();
                // errno is restored because Discard's close and unlink may change it, and the
                // caller reads it after a false return.
                errno = error;
                return false;
            }
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacementFile::Commit(bool durable) {
    if (fd_ < 0) return false;
    bool ok = !durable || ::fsync(fd_) == 0;
    // The close is checked even when the write is not durable, and fd_ is cleared before the
    // rename so that Discard never closes it again.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || ::rename(path_.c_str(), target_.c_str()) != 0) {
        Discard();
        return false;
    }
    // Cleared so that a later Discard never unlinks the name, which no longer belongs to this
    // file.
    path_.clear();
    return true;
}

void ReplacementFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace launcher
