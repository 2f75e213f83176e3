/*
 * Tests the launcher's daily log file. They check how the dated file name is built, the layout of
 * each line at every level, and that a line is on disk as soon as it is logged. They also check
 * that a message with no arguments is written as given, that a second start on the same day
 * replaces the file's earlier lines, and that the logger still accepts calls when its file cannot
 * be opened.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "base/LauncherLog.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Builds the path of today's log from the local date. tm_year counts from 1900 and tm_mon from 0,
// hence the +1900 and +1.
std::string TodaysFile(const std::string& base) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return launcher::DailyLogFileName(base, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Splits the text on '\n' with the newlines removed; a final newline does not add an empty last
// element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LauncherLog, DailyFileNameScheme) {
    // The date goes in before the extension; a base with no extension gets it at the end.
    EXPECT_EQ(launcher::DailyLogFileName("Zentrel/logs/launcher.log", 2026, 3, 7), "Zentrel/logs/launcher_2026-03-07.log");
    EXPECT_EQ(launcher::DailyLogFileName("logs/plain", 2026, 12, 31), "logs/plain_2026-12-31");
}

TEST(LauncherLog, LinesFollowThePatternAtEachLevel) {
    TempDir dir;
    const std::string base = dir / "logs/launcher.log";
    launcher::CreateLauncherLogAt(base);
    LOG_INFO("Client version {} of {}", 1534, std::string("Ardenhold"));
    LOG_WARN("Update server not reachable");
    LOG_ERROR("FTP error {} in {} at {}", std::string("timed out"), std::string("ftp\\FTPClient"), 42);
    launcher::FlushLauncherLog();

    const auto lines = Lines(ReadFile(TodaysFile(base)));
    ASSERT_EQ(lines.size(), 3u);
    // Expects "** [hh:mm:ss ±hh:mm] [level] >> message"; group 1 is the level word and group 2 the
    // message.
    const std::regex form(R"(^\*\* \[\d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2}\] \[(info|warning|error)\] >> (.*)$)");
    const char* levels[] = {"info", "warning", "error"};
    const char* messages[] = {"Client version 1534 of Ardenhold", "Update server not reachable",
                              "FTP error timed out in ftp\\FTPClient at 42"};
    for (std::size_t i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, form)) << lines[i];
        EXPECT_EQ(match[1], levels[i]);
        EXPECT_EQ(match[2], messages[i]);
    }
}

TEST(LauncherLog, EachLineReachesTheFileAsItIsWritten) {
    TempDir dir;
    const std::string base = dir / "launcher.log";
    launcher::CreateLauncherLogAt(base);
    LOG_INFO("First line");
    // There is no FlushLauncherLog before this read, so the line must already be in the file.
    EXPECT_NE(ReadFile(TodaysFile(base)).find(">> First line\n"), std::string::npos);
    LOG_WARN("Second line");
    EXPECT_NE(ReadFile(TodaysFile(base)).find(">> Second line\n"), std::string::npos);
}

TEST(LauncherLog, PlainMessageIsNotTreatedAsFormat) {
    TempDir dir;
    const std::string base = dir / "launcher.log";
    launcher::CreateLauncherLogAt(base);
    // The call has no arguments, so "{}" must stay in the text instead of being taken as a
    // placeholder.
    LOG_INFO("braces {} stay as written");
    launcher::FlushLauncherLog();
    EXPECT_NE(ReadFile(TodaysFile(base)).find(">> braces {} stay as written"), std::string::npos);
}

TEST(LauncherLog, SecondStartTheSameDayKeepsOnlyItsOwnLines) {
    TempDir dir;
    const std::string base = dir / "launcher.log";
    launcher::CreateLauncherLogAt(base);
    LOG_INFO("first start");
    launcher::FlushLauncherLog();
    ASSERT_NE(ReadFile(TodaysFile(base)).find("first start"), std::string::npos);

    // Opening the log a second time on the same day starts the dated file empty again.
    launcher::CreateLauncherLogAt(base);
    LOG_INFO("second start");
    launcher::FlushLauncherLog();
    const std::string text = ReadFile(TodaysFile(base));
    EXPECT_EQ(text.find("first start"), std::string::npos);
    EXPECT_NE(text.find("second start"), std::string::npos);
}

TEST(LauncherLog, UnopenableFileLeavesAWorkingLogger) {
    TempDir dir;
    testsupport::WriteFile(dir / "blocker", "x");  // a file where the folder should be
    // The path needs "blocker" to be a folder, but it is a regular file, so the log file cannot be
    // created.
    launcher::CreateLauncherLogAt(dir / "blocker/launcher.log");
    // The global logger must still exist so that the LOG_ calls below have something to write to.
    ASSERT_TRUE(launcher::LauncherLog);
    LOG_INFO("goes nowhere");  // must not throw or crash
    launcher::FlushLauncherLog();
}

}  // namespace
