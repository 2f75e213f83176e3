// Small POSIX file helpers shared by the extractor and the packer: an owned descriptor and whole writes.
#pragma once

#include <cstddef>
#include <string>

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

private:
    int fd_;
};

// Writes all bytes at the file position (or the end, for a file opened for appending); false on an error.
bool WriteAll(int fd, const char* data, std::size_t size);
// Writes all bytes at `position`; false on an error.
bool WriteAllAt(int fd, const std::string& bytes, std::size_t position);

}  // namespace launcher
