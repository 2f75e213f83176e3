/*
 * Starts detached child programs with posix_spawn and finds executables on PATH. SpawnProcess
 * builds a null-terminated argument array, sets up file actions and attributes, then spawns. It
 * destroys only what it initialised, and the first failing step's code is what it returns.
 * FindOnPath walks the PATH entries itself.
 */
#include "platform/Spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform {

int SpawnProcess(const std::string& file, const std::vector<std::string>& argv, bool searchPath) {
    // An empty argv has no argv[0], so it is refused with EINVAL and nothing is spawned.
    if (argv.empty()) return EINVAL;
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    // The pointers borrow the buffers of argv, which outlive the spawn call. The trailing null
    // marks the end of the array for posix_spawn.
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    // Descriptors opened without close-on-exec (a library's, a socket) must not live on in the program.
    int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    // Records whether the attributes must be destroyed, because a failed init leaves nothing to
    // free.
    bool haveAttributes = false;
    if (rc == 0) rc = ::posix_spawnattr_init(&attributes);
    if (rc == 0) {
        haveAttributes = true;
        // The program gets the default signal handling and a clear mask, whatever our threads set.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &none);
        // Both flags are needed: without them the signal sets given above are ignored.
        if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (rc == 0) {
        pid_t pid = 0;
        // posix_spawnp looks a slash-less file up on PATH; posix_spawn takes file as a path as it
        // stands.
        rc = searchPath ? ::posix_spawnp(&pid, file.c_str(), &actions, &attributes, arguments.data(), environ)
                        : ::posix_spawn(&pid, file.c_str(), &actions, &attributes, arguments.data(), environ);
    }
    if (haveAttributes) ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

std::optional<std::string> FindOnPath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto isExecutableFile = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // With PATH unset, a fixed default list is searched. An empty PATH is a single empty entry,
    // which is skipped, so nothing is found.
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry would mean the working directory, the game folder, which patches fill: not searched.
        if (!folder.empty() && isExecutableFile(folder + "/" + name)) return folder + "/" + name;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace platform
