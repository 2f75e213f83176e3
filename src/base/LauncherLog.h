// The launcher's one daily log file, and the calls every subsystem logs through.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/ScrambledText.h"

namespace launcher {

// The process-wide logger; empty until CreateLauncherLog ran (logging is then a no-op).
extern std::shared_ptr<spdlog::logger> LauncherLog;

// Opens today's log file under "Zentrel/logs" (relative to the working directory),
// emptying it first, rotating at midnight and keeping every old file.
void CreateLauncherLog();

// Same, with another base path; used by tests.
void CreateLauncherLogAt(const std::string& basePath);

// The daily file name the sink uses for a base path and a local date.
std::string DailyLogFileName(const std::string& basePath, int year, int month, int day);

// Writes buffered lines out; called on the exit paths that end the process at once.
void FlushLauncherLog() noexcept;

template <typename... Args>
void LogText(spdlog::level::level_enum level, std::string_view text, Args&&... args) noexcept {
    const auto& logger = LauncherLog;
    if (!logger) return;
    try {
        if constexpr (sizeof...(Args) == 0)
            logger->log(level, text);
        else
            logger->log(level, fmt::runtime(text), std::forward<Args>(args)...);
    } catch (...) {
        // A log line must never take the caller down.
    }
}

}  // namespace launcher

// Log calls: the message (a literal, with "{}" placeholders when arguments follow) is stored scrambled.
#define LAUNCHER_LOG_AT(level, literal, ...)                                   \
    do {                                                                       \
        if (::launcher::LauncherLog) {                                         \
            const auto scrambledText_ = SCRAMBLED(literal);                    \
            ::launcher::LogText(level, scrambledText_.view() __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                      \
    } while (0)

#define LOG_INFO(literal, ...) LAUNCHER_LOG_AT(::spdlog::level::info, literal __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(literal, ...) LAUNCHER_LOG_AT(::spdlog::level::warn, literal __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(literal, ...) LAUNCHER_LOG_AT(::spdlog::level::err, literal __VA_OPT__(, ) __VA_ARGS__)
