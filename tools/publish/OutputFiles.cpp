/*
 * Writes output files so that readers never see them half-written. WriteReplacing fills a
 * temporary sibling and renames it over the target. MoveIntoPlaceWithoutOverwriting hard-links a
 * finished temporary to a name that must be free. Both remove the temporary on failure.
 */
#include "OutputFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PublishError.h"

namespace publish {

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

// The process id keeps two runs writing the same output from sharing a temporary.
std::string TemporaryNameFor(const std::string& path) { return path + ".partial-" + std::to_string(::getpid()); }

void WriteReplacing(const std::string& path, std::string_view bytes) {
    const std::string temporary = TemporaryNameFor(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw PublishError(SystemError(temporary));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Data is flushed to disk before the rename, and close is checked even after an earlier
    // failure so the descriptor is always released.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // The message is taken before unlink, which may change errno.
        const std::string reason = SystemError(path);
        ::unlink(temporary.c_str());
        throw PublishError(reason);
    }
}

void MoveIntoPlaceWithoutOverwriting(const std::string& temporary, const std::string& path) {
    // A hard link fails when the name exists, where a rename would silently replace it.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        // EEXIST is read before anything else can overwrite errno.
        const bool exists = errno == EEXIST;
        const std::string reason = SystemError(path);
        ::unlink(temporary.c_str());
        throw PublishError(exists ? path + " exists already; remove it first to publish it again" : reason);
    }
    ::unlink(temporary.c_str());
}

}  // namespace publish
