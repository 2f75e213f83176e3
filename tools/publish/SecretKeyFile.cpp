/*
 * Stores and loads the signing secret key. CreateSecretKeyFile writes SigningKey::Format's text
 * into a new owner-only file and deletes that file if any step fails. LoadSecretKeyFile reads at
 * most kKeyFileLimit bytes, parses them with SigningKey::Parse and wipes the buffer. Through
 * `warning`, it reports a file that group or others can access.
 */
#include "SecretKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>

#include "OutputFiles.h"
#include "PublishError.h"

namespace publish {

namespace {

// A key file is one short line; reading stops well past it.
constexpr std::size_t kKeyFileLimit = 1024;

}  // namespace

void CreateSecretKeyFile(const std::string& path, const launcher::SigningKey& key) {
    // O_EXCL never replaces an existing file, and O_NOFOLLOW refuses a link at the final name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) throw PublishError(path + " exists already; it is not replaced (it may be the key players trust)");
        throw PublishError(SystemError(path));
    }
    const std::string text = key.Format();
    // fchmod sets exactly 0600, which the creation mode alone leaves subject to the umask.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        const std::string reason = SystemError(path);
        ::unlink(path.c_str());  // ours: created above, and not a usable key
        throw PublishError(reason);
    }
}

launcher::SigningKey LoadSecretKeyFile(const std::string& path, std::string& warning) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PublishError(SystemError(path));
    struct stat info {};
    // A longer file is cut to its first 1024 bytes before parsing.
    std::string text(kKeyFileLimit, '\0');
    std::size_t size = 0;
    bool ok = ::fstat(fd, &info) == 0;
    while (ok && size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        ok = n >= 0;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    // The message is taken before close can change errno; it is used only when a read failed.
    const std::string reason = SystemError(path);
    ::close(fd);
    if (!ok) throw PublishError(reason);
    text.resize(size);
    const auto key = launcher::SigningKey::Parse(text);
    // The buffer held the secret's text, so it is wiped once parsed, whether or not parsing
    // worked.
    sodium_memzero(text.data(), text.size());
    if (!key) throw PublishError(path + " is not a secret key file made by 'zentrel-publish keygen'");
    warning.clear();
    // Any group or other bit counts: mode 0640 gives 040 and a warning.
    if ((info.st_mode & 077) != 0)
        warning = path + " can be read by others than its owner; 'chmod 600 " + path + "' keeps the key secret";
    return *key;
}

}  // namespace publish
