// A stand-in for a program the launcher starts: writes what it was given to "<own name>.record" in its working
// directory (its arguments, the working directory, its open descriptors, and with RECORD_LOCK set whether that
// lock file is held by someone), then ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
    std::string name = self;
    name = name.substr(name.rfind('/') + 1);

    std::string record;
    for (int i = 0; i < argc; ++i) record += std::string("arg: ") + argv[i] + "\n";
    char folder[PATH_MAX] = {};
    if (!::getcwd(folder, sizeof folder)) return 2;
    record += std::string("cwd: ") + folder + "\n";
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
            open.push_back(std::stoi(entry->d_name));
        }
        ::closedir(fds);
    }
    std::sort(open.begin(), open.end());
    record += "fds:";
    for (const int fd : open) record += " " + std::to_string(fd);
    record += "\n";

    if (const char* lock = std::getenv("RECORD_LOCK")) {
        const int fd = ::open(lock, O_RDWR | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        record += free ? "lock: free\n" : "lock: held\n";
        if (fd >= 0) ::close(fd);
    }

    // Written beside, then renamed: a reader never sees half a record.
    const std::string path = name + ".record";
    std::FILE* out = std::fopen((path + ".part").c_str(), "wb");
    if (!out) return 2;
    std::fwrite(record.data(), 1, record.size(), out);
    std::fclose(out);
    return std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 2;
}
