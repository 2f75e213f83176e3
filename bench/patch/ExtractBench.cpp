// Unpacking speed of ExtractArchive against Info-ZIP unzip on the same archives, run side by side.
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

#include "patch/ArchiveExtractor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the command's exit status, or -1 when the shell did not exit normally, for example when
// a signal killed it.
int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A patch-like tree: many small text files, some large ones, some that do not compress.
void MakeTree(const fs::path& root) {
    std::mt19937 random(42);
    for (int folder = 0; folder < 8; ++folder) {
        const fs::path dir = root / ("data" + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 60; ++file) {
            std::ofstream out(dir / ("file" + std::to_string(file) + ".txt"), std::ios::binary);
            // Files 0, 10, 20, 30, 40 and 50 of each folder are 1 MiB; the rest are 4096 to 44095
            // bytes. Across 8 folders that makes 480 files, 48 of them large.
            const std::size_t size = (file % 10 == 0) ? 1 << 20 : 4096 + random() % 40000;
            std::string bytes(size, '\0');
            // Every third file is random bytes that do not compress; the others repeat a 26-letter
            // pattern that compresses well.
            const bool noise = file % 3 == 0;
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = noise ? static_cast<char>(random()) : static_cast<char>('a' + (i * 7 + file) % 26);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
}

// Each run starts from an emptied target, so both tools always write fresh files; the clearing
// happens before the timer starts.
double BestSeconds(int runs, const fs::path& target, const std::function<bool()>& unpack) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(target);
        fs::create_directories(target);
        const auto start = Clock::now();
        if (!unpack()) {
            std::fprintf(stderr, "unpacking failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array.
    char pattern[] = "/tmp/extract-bench-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    MakeTree(work / "source");
    // "-0" only stores the files, while "-6" deflates them, so each tool is timed with and without
    // decompression.
    for (const char* level : {"-0", "-6"}) {
        const fs::path archive = work / (std::string("patch") + level + ".zip");
        // zip runs from inside the source folder, so the archive holds relative paths such as
        // data0/file0.txt.
        if (Run("cd '" + (work / "source").string() + "' && zip -q -r " + level + " '" + archive.string() + "' .") != 0)
            return 1;
        const fs::path target = work / "target";
        // ExtractArchive unpacks into the current folder, so the lambda switches to the target and
        // back; both directory changes count toward its time.
        const double ours = BestSeconds(runs, target, [&] {
            const fs::path previous = fs::current_path();
            fs::current_path(target);
            const bool ok = launcher::ExtractArchive(archive.string());
            fs::current_path(previous);
            return ok;
        });
        const double unzip = BestSeconds(runs, target, [&] {
            // -o overwrites without asking.
            return Run("unzip -q -o '" + archive.string() + "' -d '" + target.string() + "'") == 0;
        });
        std::printf("zip %s, %.1f MiB: ExtractArchive %.3f s, unzip %.3f s, ratio %.2f\n", level,
                    static_cast<double>(fs::file_size(archive)) / (1 << 20), ours, unzip, ours / unzip);
    }
    fs::remove_all(work);
    return 0;
}
