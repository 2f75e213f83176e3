// The update server's replies read by the workflow: which decision each leads to, and the replies ignored as a whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ReplyHandlers.h"
#include "net/UpdateMessages.h"

namespace {

using launcher::ReadPatchList;
using launcher::ReadVersionDecision;
using launcher::VersionVerdict;
using launcher::WorkflowState;
using ::testing::ElementsAre;

// The last field is left empty and the launcher FTP server defaults to a valid host:port, so in
// each case only the field under test is malformed.
net::Packet VersionReply(std::uint16_t version, std::string checkServer, std::string listPath,
                         std::string launcherFtp = "127.0.0.1:2121") {
    return net::MakeVersionReply({version, std::move(checkServer), std::move(listPath), std::move(launcherFtp), ""});
}

TEST(VersionReply, ComparesTheServerVersionWithTheClients) {
    struct Case {
        std::uint16_t server;
        VersionVerdict verdict;
    };
    // With a client version of 1535, an equal server version is current, a higher one means the
    // client is older and a lower one means it is newer; 0 and 65535, the ends of the 16-bit
    // range, are covered too.
    for (const Case& c : {Case{1535, VersionVerdict::ClientCurrent}, Case{1536, VersionVerdict::ClientOlder},
                          Case{65535, VersionVerdict::ClientOlder}, Case{1534, VersionVerdict::ClientNewer},
                          Case{0, VersionVerdict::ClientNewer}}) {
        WorkflowState state;
        const auto decision = ReadVersionDecision(VersionReply(c.server, "web.example:8080", "launcher"), 1535, state);
        EXPECT_EQ(decision.verdict, c.verdict) << c.server;
        EXPECT_EQ(decision.serverVersion, c.server);
        // The check server text is split at its colon into host and port, and all four fields are
        // stored in the state whatever the verdict.
        EXPECT_EQ(state.checkHost, "web.example");
        EXPECT_EQ(state.checkPort, "8080");
        EXPECT_EQ(state.listPath, "launcher");
        EXPECT_EQ(state.launcherFtpServer, "127.0.0.1:2121");
    }
}

TEST(VersionReply, WithAFieldMissingOrMalformedIsIgnored) {
    struct Case {
        const char* why;
        net::Packet reply;
    };
    net::Packet truncated;  // the version alone, no strings
    truncated.opcode = net::kVersionOpcode;
    // Only the opcode and a version are written, so reading the first string runs out and the
    // reply as a whole is ignored.
    truncated.WriteUInt16(1536);
    const std::vector<Case> cases = {
        {"no strings at all", truncated},
        {"empty check server", VersionReply(1536, "", "launcher")},
        {"empty list path", VersionReply(1536, "web:80", "")},
        {"check server of colons only", VersionReply(1536, ":::", "launcher")},
        {"launcher FTP server empty", VersionReply(1536, "web:80", "launcher", "")},
        {"launcher FTP server of colons only", VersionReply(1536, "web:80", "launcher", "::")},
    };
    for (const auto& c : cases) {
        WorkflowState state;
        // Every malformed case must give Ignored, even though 1536 would otherwise mean the client
        // is older.
        EXPECT_EQ(ReadVersionDecision(c.reply, 1535, state).verdict, VersionVerdict::Ignored) << c.why;
    }
}

TEST(VersionReply, KeepsWhatItReadEvenWhenIgnoredAndAnEarlierPortWhenNoneIsGiven) {
    WorkflowState state;
    ReadVersionDecision(VersionReply(1535, "first:8080", "launcher"), 1535, state);
    // No port this time: the earlier one stays; the host is replaced.
    EXPECT_EQ(ReadVersionDecision(VersionReply(1535, "second", "files"), 1535, state).verdict,
              VersionVerdict::ClientCurrent);
    EXPECT_EQ(state.checkHost, "second");
    EXPECT_EQ(state.checkPort, "8080");
    EXPECT_EQ(state.listPath, "files");
    // An ignored reply still replaces the list path and the launcher FTP text it carried.
    EXPECT_EQ(ReadVersionDecision(VersionReply(1535, "", "other", "ftp.example"), 1535, state).verdict,
              VersionVerdict::Ignored);
    EXPECT_EQ(state.listPath, "other");
    EXPECT_EQ(state.launcherFtpServer, "ftp.example");
    // The empty check server left the host from the earlier reply in place.
    EXPECT_EQ(state.checkHost, "second");
}

net::Packet PatchListReply(std::string ftp, std::string path, std::vector<std::string> names) {
    return net::MakeDownloadInfoReply({std::move(ftp), std::move(path), std::move(names)});
}

TEST(PatchList, GivesHostPortFolderAndArchivesInOrder) {
    struct Case {
        const char* server;
        const char* host;
        std::uint16_t port;
    };
    // A server with no port gets 21. Leading, doubled and trailing colons are skipped. A port
    // above 65535 is cut to 16 bits: 70000 gives 70000 - 65536 = 4464.
    for (const Case& c : {Case{"ftp.example", "ftp.example", 21}, Case{"ftp.example:2121", "ftp.example", 2121},
                          Case{":ftp.example::2121:", "ftp.example", 2121}, Case{"10.0.0.1:70000", "10.0.0.1", 4464}}) {
        const auto list = ReadPatchList(PatchListReply(c.server, "patches", {"A1535.zip", "A1536.zip", "A1537.zip"}));
        ASSERT_TRUE(list) << c.server;
        EXPECT_EQ(list->ftpHost, c.host);
        EXPECT_EQ(list->ftpPort, c.port) << c.server;
        EXPECT_EQ(list->path, "patches");
        // The archive names keep the order in which the reply lists them.
        EXPECT_THAT(list->archives, ElementsAre("A1535.zip", "A1536.zip", "A1537.zip"));
    }
}

// An empty archive list still reads as a list, unlike an empty server or folder.
TEST(PatchList, OfNoArchivesIsStillAList) {
    const auto list = ReadPatchList(PatchListReply("ftp.example", "patches", {}));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->archives.empty());
}

TEST(PatchList, IsIgnoredAsAWholeWhenAFieldIsEmptyOrANameCouldLeaveTheGameFolder) {
    net::Packet shortOfNames;  // claims three names, holds one
    shortOfNames.opcode = net::kDownloadInfoOpcode;
    shortOfNames.WriteString("ftp.example");
    shortOfNames.WriteString("patches");
    // The count promises three names but only one follows, so reading runs out and the list is
    // rejected rather than cut down to one.
    shortOfNames.WriteUInt16(3);
    shortOfNames.WriteString("A1535.zip");
    struct Case {
        const char* why;
        net::Packet reply;
    };
    // Each case breaks a single rule. One bad name among good ones rejects the whole list,
    // including parent steps written with backslashes, absolute paths and a drive-letter prefix.
    const std::vector<Case> cases = {
        {"empty server", PatchListReply("", "patches", {"A1535.zip"})},
        {"empty folder", PatchListReply("ftp.example", "", {"A1535.zip"})},
        {"server of colons only", PatchListReply(":", "patches", {"A1535.zip"})},
        {"parent folder", PatchListReply("ftp.example", "patches", {"A1535.zip", "../A1536.zip"})},
        {"parent folder, Windows style", PatchListReply("ftp.example", "patches", {"sub\\..\\..\\A.zip"})},
        {"absolute", PatchListReply("ftp.example", "patches", {"/tmp/A1535.zip"})},
        {"drive letter", PatchListReply("ftp.example", "patches", {"C:A1535.zip"})},
        {"empty name", PatchListReply("ftp.example", "patches", {"A1535.zip", ""})},
        {"names missing from the reply", shortOfNames},
    };
    for (const auto& c : cases) EXPECT_FALSE(ReadPatchList(c.reply)) << c.why;
}

}  // namespace
