#include "platform/ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <string>

namespace platform {

namespace {

constexpr std::size_t kCommandNameLimit = 15;

bool IsPidName(const char* entry) {
    if (!*entry) return false;
    for (; *entry; ++entry)
        if (!std::isdigit(static_cast<unsigned char>(*entry))) return false;
    return true;
}

// The kernel's short name of the process (the executable's file name, cut to 15 bytes).
std::string CommandName(const std::string& processFolder) {
    std::ifstream in(processFolder + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The file name of the running executable; empty when it cannot be read (another user's process).
std::string ExecutableName(const std::string& processFolder) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink((processFolder + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string path(target, static_cast<std::size_t>(length));
    // A replaced or deleted executable reads "path (deleted)".
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

bool IsProcessRunning(const std::string& name) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (!IsPidName(entry->d_name)) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        // The short name covers processes of other users; names longer than it are taken from the executable.
        found = (name.size() < kCommandNameLimit && CommandName(folder) == name) || ExecutableName(folder) == name;
    }
    ::closedir(proc);
    return found;
}


}  // namespace platform
