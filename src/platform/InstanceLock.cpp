#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (runtime && *runtime) ? runtime : "";
}

// Appended rather than "-" + text, which GCC 12 at -O3 warns about wrongly (-Wrestrict).
std::string UserSuffix() { return std::string("-").append(std::to_string(::getuid())); }

std::string Describe(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Only the user may create files where the lock lives: anyone else could make or hold the lock file
// first and keep the user's launcher from ever starting.
std::string CheckPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return Describe(folder, errno);
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (info.st_uid != ::geteuid()) return folder + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return folder + " may be written by other users";
    return "";
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), heldByAnother_(other.heldByAnother_), problem_(std::move(other.problem_)) {
    other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        heldByAnother_ = other.heldByAnother_;
        problem_ = std::move(other.problem_);
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceLock InstanceLock::Unavailable(std::string problem) {
    InstanceLock lock;
    lock.problem_ = std::move(problem);
    return lock;
}

std::string InstanceLock::PathFor(const std::string& name) {
    // The user's runtime folder is private to the user and lives as long as the logon session.
    const std::string runtime = RuntimeFolder();
    const std::string folder = runtime.empty() ? "/tmp/" + name + UserSuffix() : runtime;
    return folder + "/" + name + UserSuffix() + ".lock";
}

InstanceLock InstanceLock::Acquire(const std::string& name, int waitMs) {
    const std::string path = PathFor(name);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (RuntimeFolder().empty()) ::mkdir(folder.c_str(), 0700);  // an existing one is checked below
    if (std::string problem = CheckPrivateFolder(folder); !problem.empty()) return Unavailable(std::move(problem));

    // O_CLOEXEC: a program we start must not inherit (and so keep) the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Unavailable(Describe(path, errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // flock belongs to the open file: the kernel drops it when the process dies.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return Unavailable(Describe(path, error));
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    InstanceLock another;
    another.heldByAnother_ = true;
    return another;
}

}  // namespace platform
