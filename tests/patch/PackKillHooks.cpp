// File changes reach the kernel through these definitions, which take the place of the C library's in
// this executable only: write, pwrite, ftruncate and unlink are counted, then done by system call.
// (unistd.h stays out: its declarations would clash with these definitions.)
#include "PackKillHooks.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>

extern "C" long syscall(long number, ...);
extern "C" pid_t getpid(void);

namespace packkill {

namespace {
long killAt = 0;
long changes = 0;

void BeforeChange() {
    if (++changes == killAt) syscall(SYS_kill, getpid(), SIGKILL);
}
}  // namespace

void SetKillPoint(long change) { killAt = change; }
long ChangeCount() { return changes; }

}  // namespace packkill

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    packkill::BeforeChange();
    return syscall(SYS_write, fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    packkill::BeforeChange();
    return syscall(SYS_pwrite64, fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) { return pwrite(fd, buffer, size, offset); }

int ftruncate(int fd, off_t length) {
    packkill::BeforeChange();
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int unlink(const char* path) {
    packkill::BeforeChange();
    return static_cast<int>(syscall(SYS_unlink, path));
}

}  // extern "C"
