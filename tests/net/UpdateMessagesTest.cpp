/*
 * Checks the update protocol's message builders and readers, the text helpers the client and
 * server share, and the parsing of frame headers and keys. Requests store their opcode as the
 * first byte. Replies carry it in the packet's opcode field and are read back from the bytes the
 * builder wrote.
 */
#include <gtest/gtest.h>

#include "net/Framing.h"
#include "net/UpdateMessages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

TEST(UpdateMessages, RequestsHoldTheOpcodeFirstAndLeaveTheOpcodeFieldZero) {
    const auto version = net::MakeVersionRequest();
    EXPECT_EQ(version.Storage(), Bytes({0x01}));
    EXPECT_EQ(version.opcode, 0);
    // An argument follows the opcode byte, low byte first, so 0x05FE is stored as FE 05.
    const auto download = net::MakeDownloadInfoRequest(0x05FE);
    EXPECT_EQ(download.Storage(), Bytes({0x02, 0xFE, 0x05}));
    EXPECT_EQ(download.opcode, 0);
}

TEST(UpdateMessages, RepliesRoundTripThroughTheirLayouts) {
    const net::VersionReply version{1536, "check.example:8080", "launcher", "ftp.example:2121", "spare"};
    const auto versionPacket = net::MakeVersionReply(version);
    EXPECT_EQ(versionPacket.opcode, net::kVersionOpcode);
    const auto versionRead = net::ReadVersionReply(versionPacket);
    EXPECT_EQ(versionRead.serverVersion, 1536);
    EXPECT_EQ(versionRead.checkServer, "check.example:8080");
    EXPECT_EQ(versionRead.listPath, "launcher");
    EXPECT_EQ(versionRead.launcherFtpServer, "ftp.example:2121");
    EXPECT_EQ(versionRead.spare, "spare");

    // The first 13 bytes hold the server string: a two-byte length of 11, low byte first, then its
    // 11 characters with no terminator.
    const net::DownloadInfoReply download{"ftp.example", "patches", {"A1535.zip", "A1536.zip"}};
    const auto downloadPacket = net::MakeDownloadInfoReply(download);
    EXPECT_EQ(downloadPacket.opcode, net::kDownloadInfoOpcode);
    // FTP server, path, count, names: check the exact layout once.
    EXPECT_EQ(Bytes(downloadPacket.Storage().begin(), downloadPacket.Storage().begin() + 13),
              Bytes({0x0B, 0x00, 'f', 't', 'p', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e'}));
    const auto downloadRead = net::ReadDownloadInfoReply(downloadPacket);
    EXPECT_EQ(downloadRead.ftpServer, "ftp.example");
    EXPECT_EQ(downloadRead.path, "patches");
    EXPECT_EQ(downloadRead.archives, Strings({"A1535.zip", "A1536.zip"}));
}

// The count promises three names but the packet holds only one. Reading past the end yields empty
// strings rather than an error, so the list keeps the announced length.
TEST(UpdateMessages, NamesMissingFromADownloadReplyReadAsEmpty) {
    net::Packet packet;
    packet.WriteString("ftp");
    packet.WriteString("dir");
    packet.WriteUInt16(3);
    packet.WriteString("only.zip");
    const auto reply = net::ReadDownloadInfoReply(packet);
    EXPECT_EQ(reply.archives, Strings({"only.zip", "", ""}));
}

// Empty pieces are dropped wherever the colons fall, so colons alone give no pieces.
TEST(UpdateMessages, SplitAtColon) {
    const std::pair<const char*, Strings> cases[] = {
        {"host:2121", {"host", "2121"}}, {"host", {"host"}},     {"", {}},
        {":::", {}},                     {":host::21:", {"host", "21"}}, {"a:b:c", {"a", "b", "c"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(net::SplitAtColon(text), pieces) << text;
}

// Leading blanks and a plus sign are skipped, reading stops at the first non-digit, and no digits
// gives 0. The result wraps modulo 65536, so 65537 gives 1 and -1 gives 65535.
TEST(UpdateMessages, PortFromTextReadsLikeTheCLibrary) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"21", 21}, {"2121abc", 2121}, {" +80", 80}, {"abc", 0}, {"65536", 0}, {"65537", 1}, {"-1", 65535},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(net::PortFromText(text), port) << text;
}

// A name is refused when any component split at either slash is exactly "..", when it starts with
// a slash or backslash, or when it names a drive. A ".." inside a component, as in a..b.zip,
// passes.
TEST(UpdateMessages, ArchiveNamesThatLeaveTheGameFolderAreUnsafe) {
    const std::pair<const char*, bool> cases[] = {
        {"Ardenhold1535.zip", true}, {"sub/dir/A1535.zip", true}, {"a..b.zip", true},
        {"../A1535.zip", false},     {"sub/../../x.zip", false},  {"sub\\..\\x.zip", false},
        {"..", false},               {"/etc/passwd", false},      {"\\share\\x.zip", false},
        {"C:x.zip", false},          {"c:\\x.zip", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(net::IsSafeArchiveName(name), safe) << name;
}

// A header is AA 55 followed by the body length, low byte first. Lengths from 1 to 32767 come back
// as they are. A zero length, a set top bit or wrong marker bytes give -1.
TEST(Framing, HeaderChecksAndKeyParsing) {
    const std::pair<Bytes, int> headers[] = {
        {{0xAA, 0x55, 0x02, 0x00}, 2},  {{0xAA, 0x55, 0xFF, 0x7F}, 32767}, {{0xAA, 0x55, 0x00, 0x00}, -1},
        {{0xAA, 0x55, 0x00, 0x80}, -1}, {{0xAA, 0x55, 0xFF, 0xFF}, -1},     {{0x55, 0xAA, 0x02, 0x00}, -1},
    };
    for (const auto& [head, length] : headers) EXPECT_EQ(net::AnnouncedBodyLength(head.data()), length);

    // A key must be exactly six hex digits in either case, read as three bytes.
    EXPECT_EQ(net::ParseScrambleKey("5AC31e"), (net::ScrambleKey{0x5A, 0xC3, 0x1E}));
    for (const char* bad : {"", "5AC31", "5AC31E0", "5AC3G1", "+AC31E", " 5AC31"})
        EXPECT_FALSE(net::ParseScrambleKey(bad).has_value()) << bad;
}

}  // namespace
