// What the fuzz targets share: chunk sizes drawn from the input, a scratch folder for readers of files, a quiet log.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "base/LauncherLog.h"

namespace fuzz {

// Targets that feed bytes in pieces take the first two input bytes as the plan of the pieces, so that
// the fuzzer varies where the stream is cut as well as what it carries.
inline constexpr std::size_t kChunkPlanSize = 2;

// Piece sizes from a small generator seeded by the plan bytes: the first byte's low bits choose the
// largest piece (1 byte up to 64 KiB), the rest seed the sequence. Same plan, same pieces.
class ChunkPlan {
public:
    ChunkPlan(const std::uint8_t* data, std::size_t size) {
        const std::uint8_t a = size > 0 ? data[0] : 0;
        const std::uint8_t b = size > 1 ? data[1] : 0;
        static constexpr std::size_t kLargest[8] = {1, 2, 3, 7, 16, 255, 4096, 65536};
        largest_ = kLargest[a & 7];
        state_ = 0x9E3779B9u ^ (static_cast<std::uint32_t>(a) << 8) ^ b;
    }
    // The next piece: 1 to the largest size.
    std::size_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + state_ % largest_;
    }

private:
    std::size_t largest_ = 1;
    std::uint32_t state_ = 1;
};

// The launcher logs through a logger that is only there once the launcher made it; with one that
// writes nowhere, the targets also run the formatting of every log line their input reaches.
inline void UseQuietLog() {
    if (!launcher::LauncherLog) {
        launcher::LauncherLog = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_st>());
        launcher::LauncherLog->set_level(spdlog::level::trace);
    }
}

// A folder of this process's own under /tmp that file readers work in. Enter empties it and makes it
// the working folder (the launcher's readers work relative to the game folder); Leave returns to the
// folder the process started in, so that the fuzzer's own relative paths keep their meaning. The
// folder is removed when the process ends normally, unless ZENTREL_FUZZ_KEEP_SCRATCH is set: then what
// the last input left there can be looked at (its path is printed).
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& target)
        : path_(std::filesystem::temp_directory_path() /
                ("zentrel-fuzz-" + target + "-" + std::to_string(::getpid()))),
          home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        Leave();
        if (std::getenv("ZENTREL_FUZZ_KEEP_SCRATCH")) {
            std::fprintf(stderr, "scratch folder kept: %s\n", path_.c_str());
            if (home_ >= 0) ::close(home_);
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (home_ >= 0) ::close(home_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void Enter() {
        // Everything a run left goes; links are removed, never followed.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
        if (::chdir(path_.c_str()) != 0) std::abort();
    }
    void Leave() {
        if (home_ >= 0 && ::fchdir(home_) != 0) std::abort();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int home_;
};

// Writes bytes to a file of the working folder; aborts when it cannot, which would be no finding.
// The whole content of a file; empty when it cannot be read.
inline std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& name, std::string_view bytes, mode_t mode = 0644) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// A check of the fuzz target that failed: the fuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

}  // namespace fuzz
