// Small POSIX file helpers shared by the extractor, the packer and the settings: an owned descriptor,
// whole writes, and a file replaced in one step through a new file written beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Closes a file descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now rather than on the way out.
    void Close();
    // Closes the descriptor held, if any, and takes `fd` instead.
    void Reset(int fd);

private:
    int fd_;
};

// Writes all bytes at the file position (or the end, for a file opened for appending); false on an error.
bool WriteAll(int fd, const char* data, std::size_t size);
// Writes all bytes at `position`; false on an error.
bool WriteAllAt(int fd, const std::string& bytes, std::size_t position);

// The new content of a file, written to a file of ours in the same folder and renamed over the target
// only when complete: the target is either wholly old or wholly new, and untouched until Commit. The
// new file's name is short whatever the target's (".replacing-PID-N"), so it fits wherever the target
// does. A replacement that is not committed is removed.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file beside the target; with `keepBits`, it gets those permission bits (the umask
    // aside), otherwise those of any new file. False, with errno set, when the folder refuses it.
    bool Create(std::optional<mode_t> keepBits);
    int fd() const { return fd_; }
    // Puts the new file in the target's place; `durable` writes it to the disk first. False on any error,
    // the target then being as it was.
    bool Commit(bool durable);

private:
    void Discard();

    std::string target_;
    std::string path_;
    int fd_ = -1;
};

// True for the name of a replacement's new file (also the longer "NAME.unpacking-PID-N" that earlier
// launchers wrote beside a file being unpacked). A process that dies before its commit leaves one behind.
bool IsReplacementName(std::string_view fileName);
// Removes from `folder` (not its sub-folders) the new files left by replacements that never committed.
// Meant for a folder no replacement of this process is writing into.
void RemoveLeftoverReplacements(const std::string& folder);

}  // namespace launcher
