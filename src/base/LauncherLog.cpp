#include "base/LauncherLog.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>

namespace launcher {

std::shared_ptr<spdlog::logger> LauncherLog;

void CreateLauncherLog() {
    const auto basePath = SCRAMBLED("Zentrel/logs/launcher.log");
    CreateLauncherLogAt(std::string(basePath.view()));
}

void CreateLauncherLogAt(const std::string& basePath) {
    const auto name = SCRAMBLED("zentrel-ul");
    const std::string loggerName(name.view());
    spdlog::drop(loggerName);
    try {
        // hour 0, minute 0, truncate on open, no limit on old files
        LauncherLog = spdlog::daily_logger_mt(loggerName, basePath, 0, 0, true, 0);
    } catch (const spdlog::spdlog_ex&) {
        // The log file could not be opened (read-only game folder, full disk):
        // the launcher still runs, it just does not log.
        LauncherLog = spdlog::null_logger_mt(loggerName);
    }
    const auto pattern = SCRAMBLED("** [%T %z] [%l] >> %v");
    LauncherLog->set_pattern(std::string(pattern.view()), spdlog::pattern_time_type::local);
    // The launcher writes few lines, and a killed launcher must still leave them for the player's report.
    LauncherLog->flush_on(spdlog::level::trace);
}

std::string DailyLogFileName(const std::string& basePath, int year, int month, int day) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    return spdlog::sinks::daily_filename_calculator::calc_filename(basePath, date);
}

void FlushLauncherLog() noexcept {
    try {
        if (LauncherLog) LauncherLog->flush();
    } catch (...) {
    }
}

}  // namespace launcher
