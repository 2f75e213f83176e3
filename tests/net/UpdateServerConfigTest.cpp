/*
 * Exercises loading the update server's INI configuration and the archive-chain queries made on
 * the result. LoadUpdateServerConfig fills a config struct and supplies defaults for the optional
 * [Limits] and [Log] sections. On a bad entry it throws ConfigError with a message naming that
 * entry. ArchivesFrom and ArchiveChainWarnings then work from the loaded archives map and
 * clientVersion.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UpdateServerConfig.h"

namespace {

using Strings = std::vector<std::string>;

// Every test starts from the sample file in the source tree, found through a directory path the
// build supplies.
const std::string kSample = std::string(LAUNCHER_SOURCE_DIR) + "/tools/updateserver/sample.ini";

TEST(UpdateServerConfig, ReadsTheSampleConfiguration) {
    const auto config = updateserver::LoadUpdateServerConfig(kSample);
    EXPECT_EQ(config.address, "127.0.0.1");
    EXPECT_EQ(config.port, 15100);
    EXPECT_EQ(config.key, (net::ScrambleKey{0x5A, 0xC3, 0x1E}));
    EXPECT_EQ(config.clientVersion, 1536);
    EXPECT_EQ(config.checkServer, "127.0.0.1:8080");
    EXPECT_EQ(config.listPath, "launcher");
    EXPECT_EQ(config.launcherFtpServer, "127.0.0.1:2121");
    EXPECT_EQ(config.ftpServer, "127.0.0.1:2121");
    EXPECT_EQ(config.patchFolder, "patches");
    EXPECT_EQ(config.archives.size(), 2u);
    EXPECT_EQ(config.idleSeconds, 60);
    EXPECT_EQ(config.connectionSeconds, 120);
    EXPECT_EQ(config.requestsPerConnection, 4);
    EXPECT_EQ(config.connections, 4096);
    EXPECT_EQ(config.connectionsPerAddress, 32);
    EXPECT_EQ(config.logFile, "");
    EXPECT_EQ(config.logFileBytes, 10485760);
    EXPECT_EQ(config.logFiles, 5);
    EXPECT_EQ(config.logSummarySeconds, 60);
}

TEST(UpdateServerConfig, LimitsAndLogSettingsAreOptional) {
    // Each section is cut from its header through the blank line that ends it. The + 2 takes both
    // newlines into the cut, so the next section's header starts a line of its own.
    std::string text = testsupport::ReadFile(kSample);
    for (const char* section : {"[Limits]", "[Log]"}) {
        const auto at = text.find(section);
        text.erase(at, text.find("\n\n", at) + 2 - at);
    }
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "short.ini", text);
    const auto config = updateserver::LoadUpdateServerConfig(dir / "short.ini");
    // The documented defaults.
    EXPECT_EQ(config.connectionSeconds, 120);
    EXPECT_EQ(config.requestsPerConnection, 4);
    EXPECT_EQ(config.connections, 4096);
    EXPECT_EQ(config.connectionsPerAddress, 32);
    EXPECT_EQ(config.logFile, "");
    EXPECT_EQ(config.logFileBytes, 10L * 1024 * 1024);
    EXPECT_EQ(config.logFiles, 5);
    EXPECT_EQ(config.logSummarySeconds, 60);

    // A total below the default share of one address lowers that share with it.
    testsupport::WriteFile(dir / "small.ini", text + "[Limits]\nConnections=10\n");
    EXPECT_EQ(updateserver::LoadUpdateServerConfig(dir / "small.ini").connectionsPerAddress, 10);
}

TEST(UpdateServerConfig, ArchivesFromAClientVersionFormAnUnbrokenChain) {
    // The sample publishes 1536 with archives keyed 1535 and 1536. Adding 1533 while 1534 stays
    // absent leaves a gap in the chain.
    auto config = updateserver::LoadUpdateServerConfig(kSample);
    config.archives[1533] = "A1533.zip";  // 1534 is missing
    // A client at version v needs one archive for each version from v+1 up to the published one.
    // From 1534 that means 1535 and 1536. From the published version or above, the list is empty.
    // From 1533 there is no list, because 1534 is missing, and the 1533 entry does not help.
    const std::pair<int, std::optional<Strings>> cases[] = {
        {1534, Strings{"Ardenhold1535.zip", "Ardenhold1536.zip"}},
        {1535, Strings{"Ardenhold1536.zip"}},
        {1536, Strings{}},
        {2000, Strings{}},
        {1533, std::nullopt},
        {0, std::nullopt},
    };
    // The cast feeds each int case in as the uint16_t client version that ArchivesFrom takes.
    for (const auto& [from, expected] : cases) EXPECT_EQ(config.ArchivesFrom(static_cast<std::uint16_t>(from)), expected) << from;
}

TEST(UpdateServerConfig, WarnsOfEachVersionMissingFromTheChainToThePublishedOne) {
    auto config = updateserver::LoadUpdateServerConfig(kSample);
    EXPECT_EQ(updateserver::ArchiveChainWarnings(config), Strings{});
    // Publishing 1539 after dropping 1536 leaves 1535 as the last key that links up. That gives
    // one warning for each of 1536 through 1539, in ascending order.
    config.clientVersion = 1539;
    config.archives.erase(1536);
    EXPECT_EQ(updateserver::ArchiveChainWarnings(config),
              (Strings{"Archives.1536 is missing: clients below version 1536 get no patch list to 1539",
                       "Archives.1537 is missing: clients below version 1537 get no patch list to 1539",
                       "Archives.1538 is missing: clients below version 1538 get no patch list to 1539",
                       "Archives.1539 is missing: clients below version 1539 get no patch list to 1539"}));
    // With no archives at all, a single different warning replaces the per-version ones.
    config.archives.clear();
    EXPECT_EQ(updateserver::ArchiveChainWarnings(config),
              Strings{"no [Archives]: only clients at version 1539 are served; older ones get no patch list"});
}

TEST(UpdateServerConfig, RefusesBadEntriesNamingThem) {
    const std::string good = testsupport::ReadFile(kSample);
    // Swaps the first occurrence of from and flags the case when from is absent, so a sample that
    // no longer holds the expected text shows up as a failure.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Each case pairs a broken file with text the error message must contain, mostly the
    // section.key of the bad entry. In the FtpServer case, the following Folder line pins the
    // match to the entry just before Folder. A trailing ; comment is refused, not trimmed, and the
    // message says so.
    const std::pair<std::string, std::string> cases[] = {
        {replaced("Version=1536", "Version=abc"), "Client.Version"},
        {replaced("Version=1536", "Version=70000"), "Client.Version"},
        {replaced("Version=1536\n", ""), "Client.Version"},
        {replaced("Key=5AC31E", "Key=5AC3"), "Protocol.Key"},
        {replaced("Port=15100", "Port=99999"), "Listen.Port"},
        {replaced("CheckServer=127.0.0.1:8080", "CheckServer=127.0.0.1"), "Client.CheckServer"},
        {replaced("ListPath=launcher", "ListPath="), "Client.ListPath"},
        {replaced("FtpServer=127.0.0.1:2121\nFolder", "FtpServer=host:x\nFolder"), "Patches.FtpServer"},
        {replaced("1536=Ardenhold1536.zip", "1536=../Ardenhold1536.zip"), "Archives.1536"},
        {replaced("1536=Ardenhold1536.zip", "1537=Ardenhold1537.zip"), "Archives.1537"},
        {replaced("1536=Ardenhold1536.zip", "x=Ardenhold1536.zip"), "Archives.x"},
        {good + "[Client]\nVersion=1\n", "duplicate"},
        {replaced("RequestsPerConnection=4", "RequestsPerConnection=0"), "Limits.RequestsPerConnection"},
        {replaced("ConnectionSeconds=120", "ConnectionSeconds=-5"), "Limits.ConnectionSeconds"},
        {replaced("Connections=4096", "Connections=0"), "Limits.Connections"},
        {replaced("ConnectionsPerAddress=32", "ConnectionsPerAddress=5000"), "Limits.ConnectionsPerAddress"},
        {replaced("FileBytes=10485760", "FileBytes=100"), "Log.FileBytes"},
        {replaced("Files=5", "Files=many"), "Log.Files"},
        {replaced("SummarySeconds=60", "SummarySeconds=0"), "Log.SummarySeconds"},
        // A comment after a value is part of the value: refused, and said so.
        {replaced("Port=15100", "Port=15100   ; the port"), "Listen.Port must be a whole number from 0 to 65535 (the value is"},
        {replaced("Address=127.0.0.1", "Address=127.0.0.1 ; all"), "Listen.Address holds a comment"},
        {replaced("ListPath=launcher", "ListPath=launcher\t; folder"), "Client.ListPath holds a comment"},
        {replaced("1536=Ardenhold1536.zip", "1536=Ardenhold1536.zip ; new"), "Archives.1536 holds a comment"},
        {replaced("Key=5AC31E", "Key=5AC31E ; key"), "a ; comment must stand on a line of its own"},
        {replaced("Address=127.0.0.1", "Address="), "Listen.Address is empty"},
    };
    testsupport::TempDir dir;
    // The same file is rewritten for each case. A load that succeeds counts as a failure, and a
    // ConfigError must mention the named text.
    for (const auto& [text, named] : cases) {
        testsupport::WriteFile(dir / "bad.ini", text);
        try {
            updateserver::LoadUpdateServerConfig(dir / "bad.ini");
            ADD_FAILURE() << "accepted, expected an error about " << named;
        } catch (const updateserver::ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
        }
    }
    // A file that does not exist is reported through ConfigError as well.
    EXPECT_THROW(updateserver::LoadUpdateServerConfig(dir / "missing.ini"), updateserver::ConfigError);
}

}  // namespace
