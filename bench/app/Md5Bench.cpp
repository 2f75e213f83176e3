// Digest speed of FileMd5Hex (1024-byte reads, libcrypto's MD5) against md5sum on the same files, run side by side.
// Prints the best of several runs of each and their ratio; not a test, nothing is asserted.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/LauncherFiles.h"

using launcher::FileMd5Hex;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double BestSeconds(int runs, const std::function<bool()>& digest) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!digest()) {
            std::fprintf(stderr, "digest failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("md5-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A launcher-sized set: one large executable and a few small files, read from the page cache.
    struct Sample {
        std::string name;
        std::size_t size;
    };
    const Sample samples[] = {{"Launcher.exe", 48u << 20}, {"a.dll", 3u << 20}, {"b.dat", 200000}, {"c.cfg", 900}};
    std::mt19937 random(7);
    for (const auto& sample : samples) {
        std::string bytes(sample.size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(dir / sample.name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::printf("%-14s %12s %12s %8s\n", "file", "FileMd5Hex", "md5sum", "ratio");
    for (const auto& sample : samples) {
        const std::string path = (dir / sample.name).string();
        const double ours = BestSeconds(runs, [&] { return FileMd5Hex(path).size() == 32; });
        const std::string command = "md5sum '" + path + "' > /dev/null";
        const double reference = BestSeconds(runs, [&] {
            const int status = std::system(command.c_str());
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        });
        std::printf("%-14s %10.4f s %10.4f s %8.2f\n", sample.name.c_str(), ours, reference, ours / reference);
    }
    std::printf("(md5sum's times include starting its process, which dominates for the small files)\n");
    fs::remove_all(dir);
    return 0;
}
