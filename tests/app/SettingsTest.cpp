/*
 * Tests reading Server.ini into LauncherSettings, deriving connection values from those settings,
 * and rewriting the client version. Load writes the given text into a temporary folder and reads
 * it into settings whose port is preset to -777, so a rejected file shows as that port left as it
 * was. The write tests inspect the folder after each call: other keys kept, comments dropped,
 * links followed, permission bits kept, nothing left beside the file, and the old file whole when
 * the write cannot finish. Tests that change ownership run the write as the player user.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "app/Settings.h"

namespace {

using launcher::LauncherSettings;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Lists the names in a folder, used to show that no temporary or extra file was left beside the
// settings file.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

// Returns the permission and special bits (mask 07777), or 0 when stat fails.
mode_t PermissionBits(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// ok is optional, and the settings are returned even when loading fails, so the caller can see
// whether any field was changed.
LauncherSettings Load(const TempDir& dir, const std::string& text, bool* ok = nullptr) {
    WriteFile(dir / "Server.ini", text);
    LauncherSettings settings;
    settings.serverPort = -777;  // marks "untouched"
    const bool loaded = launcher::LoadSettingsFrom(dir / "Server.ini", settings);
    if (ok) *ok = loaded;
    return settings;
}

TEST(Settings, FullFileIsRead) {
    TempDir dir;
    bool ok = false;
    const auto s = Load(dir,
                        "[Server]\nCount=2\nIP0=update.example.net\nIP1=10.1.2.3\nPort=15200\n"
                        "[Version]\nFiles=1600\n[Join]\nRegistration site = http://play.example.net \n"
                        "[Hdr]\nStatus=0\n",
                        &ok);
    ASSERT_TRUE(ok);
    // Hosts come in the order of their IP indices; the absent Ftp and Protocol sections leave
    // their default values.
    EXPECT_EQ(s.serverHosts, (std::vector<std::string>{"update.example.net", "10.1.2.3"}));
    EXPECT_EQ(s.serverPort, 15200);
    EXPECT_EQ(s.clientVersion, 1600);
    // The key may contain a space, and the value is trimmed of the spaces around it.
    EXPECT_EQ(s.registrationSite, "http://play.example.net");
    EXPECT_FALSE(s.packResources);
    EXPECT_EQ(s.ftpPassword, launcher::kDefaultFtpPassword);
    EXPECT_EQ(s.protocolKey, launcher::kDefaultProtocolKey);
}

TEST(Settings, MissingKeysTakeDefaults) {
    TempDir dir;
    bool ok = false;
    const auto s = Load(dir, "[Server]\nCount=3\nIP0=1.2.3.4\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.serverHosts, (std::vector<std::string>{"1.2.3.4", "127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(s.serverPort, 15100);
    EXPECT_EQ(s.clientVersion, 1534);
    EXPECT_EQ(s.registrationSite, launcher::kDefaultRegistrationSite);
    EXPECT_TRUE(s.packResources);
}

struct ValueCase {
    const char* line;
    int port;
    int version;
    bool pack;
};

TEST(Settings, ValueConversionRules) {
    // Spaces around a number are trimmed and a negative port is kept. A version with trailing
    // letters, such as 12ab, falls back to 1534. Status turns packing off only for 0 and false; 1,
    // no and TRUE leave it on.
    const ValueCase cases[] = {
        {"[Server]\nPort=15100x\n", 15100, 1534, true},
        {"[Server]\nPort=-1\n", -1, 1534, true},
        {"[Server]\nPort= 2121 \n", 2121, 1534, true},
        {"[Version]\nFiles=70000\n", 15100, 70000, true},
        {"[Version]\nFiles=12ab\n", 15100, 1534, true},
        {"[Hdr]\nStatus=0\n", 15100, 1534, false},
        {"[Hdr]\nStatus=false\n", 15100, 1534, false},
        {"[Hdr]\nStatus=1\n", 15100, 1534, true},
        {"[Hdr]\nStatus=no\n", 15100, 1534, true},
        {"[Hdr]\nStatus=TRUE\n", 15100, 1534, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        bool ok = false;
        const auto s = Load(dir, c.line, &ok);
        ASSERT_TRUE(ok) << c.line;
        EXPECT_EQ(s.serverPort, c.port) << c.line;
        EXPECT_EQ(s.clientVersion, c.version) << c.line;
        EXPECT_EQ(s.packResources, c.pack) << c.line;
    }
}

TEST(Settings, ConnectionSettingsFromTheFirstEntry) {
    LauncherSettings s;
    s.serverHosts = {"first.example.net", "second.example.net"};
    // MakeConnection uses only the first host and turns the port into text unchecked, so -1 gives
    // "-1". It narrows the version to 16 bits: 70000 gives 4464 and -1 gives 65535.
    s.serverPort = -1;
    s.clientVersion = 70000;
    const auto c = launcher::MakeConnection(s);
    EXPECT_EQ(c.updateHost, "first.example.net");
    EXPECT_EQ(c.updatePort, "-1");
    EXPECT_EQ(c.currentVersion, 4464);

    s.serverPort = 15100;
    s.clientVersion = -1;
    EXPECT_EQ(launcher::MakeConnection(s).currentVersion, 65535);
    EXPECT_EQ(launcher::MakeConnection(s).updatePort, "15100");
}

TEST(Settings, NoServerEntryLeavesTheHostEmpty) {
    TempDir dir;
    // A missing, zero or negative count gives no entries, even with IP0 present, and the
    // connection's host is then empty.
    for (const char* text : {"[Server]\nPort=15100\n", "[Server]\nCount=0\n", "[Server]\nCount=-4\nIP0=1.2.3.4\n"}) {
        bool ok = false;
        const auto s = Load(dir, text, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(s.serverHosts.empty()) << text;
        EXPECT_EQ(launcher::MakeConnection(s).updateHost, "") << text;
    }
}

// Only the first entry is ever used: a huge count keeps a bounded number of entries, in order.
TEST(Settings, HugeServerCountKeepsABoundedNumberOfEntries) {
    TempDir dir;
    bool ok = false;
    // With a count of two billion the loader must not build that many entries; IP0 and IP1 still
    // come first, and later keys in the section are still read.
    const auto s = Load(dir, "[Server]\nCount=2000000000\nIP0=update.example.net\nIP1=10.1.2.3\nPort=15200\n", &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(s.serverHosts.size(), 2u);
    EXPECT_LE(s.serverHosts.size(), launcher::kMaxServerEntries);
    EXPECT_EQ(s.serverHosts[0], "update.example.net");
    EXPECT_EQ(s.serverHosts[1], "10.1.2.3");
    EXPECT_EQ(s.serverPort, 15200);
    EXPECT_EQ(launcher::MakeConnection(s).updateHost, "update.example.net");
}

TEST(Settings, RejectedFilesLeaveSettingsUntouched) {
    // A repeated key, a repeated section, a line without an equals sign and an unclosed section
    // header each reject the whole file; a missing file fails too.
    const char* rejected[] = {
        "[Server]\nPort=1\nPort=2\n",        // repeated key
        "[Server]\nPort=1\n[Server]\nX=2\n",  // repeated section
        "[Server]\nno equals sign here\n",
        "[Server\nPort=1\n",
    };
    for (const char* text : rejected) {
        TempDir dir;
        bool ok = true;
        const auto s = Load(dir, text, &ok);
        EXPECT_FALSE(ok) << text;
        // A port still at -777 shows that nothing was applied from a file that was later rejected.
        EXPECT_EQ(s.serverPort, -777) << text;
    }
    LauncherSettings s;
    EXPECT_FALSE(launcher::LoadSettingsFrom("/nonexistent/Server.ini", s));
}

TEST(Settings, OptionalSecretsAndProtocolKeyAreSettings) {
    TempDir dir;
    // The protocol key is hex text read into bytes in either letter case, so 0a1B2c gives 0x0A
    // 0x1B 0x2C; an odd number of digits or a non-hex digit falls back to the default key.
    auto s = Load(dir, "[Ftp]\nPassword=ops@example.org\n[Protocol]\nKey=0a1B2c\n");
    EXPECT_EQ(s.ftpPassword, "ops@example.org");
    EXPECT_EQ(s.protocolKey, (std::array<std::uint8_t, 3>{0x0A, 0x1B, 0x2C}));
    s = Load(dir, "[Protocol]\nKey=0a1B2\n");
    EXPECT_EQ(s.protocolKey, launcher::kDefaultProtocolKey);
    s = Load(dir, "[Protocol]\nKey=zz1B2c\n");
    EXPECT_EQ(s.protocolKey, launcher::kDefaultProtocolKey);
}

TEST(Settings, UpdateKeyIsSetNotSetOrMalformedNeverSilentlyDropped) {
    using State = launcher::UpdateKeySetting::State;
    const std::string key = "d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737";
    const std::string upper = "D04AB232742BB4AB3A1368BD4615E4E6D0224AB71A016BAF8520A332C9778737";
    // Empty or blank values count as not set. 64 hex digits in either case, with the spaces around
    // them trimmed, count as set. A wrong length, a trailing comment, a non-hex digit, a word or
    // quotes count as malformed, and in every case the file still loads.
    const std::string cases[][2] = {
        {"[Server]\nCount=1\n", "not set"},
        {"[Update]\n", "not set"},
        {"[Update]\nPublicKey=\n", "not set"},
        {"[Update]\nPublicKey=   \n", "not set"},
        {"[Update]\nPublicKey=" + key + "\n", "set"},
        {"[Update]\nPublicKey = " + upper + " \n", "set"},
        {"[Update]\nPublicKey=" + key.substr(1) + "\n", "malformed"},
        {"[Update]\nPublicKey=" + key + "00\n", "malformed"},
        {"[Update]\nPublicKey=" + key + " ; the operator's key\n", "malformed"},
        {"[Update]\nPublicKey=" + key.substr(0, 63) + "x\n", "malformed"},
        {"[Update]\nPublicKey=yes\n", "malformed"},
        {"[Update]\nPublicKey=\"" + key + "\"\n", "malformed"},
    };
    for (const auto& [file, expected] : cases) {
        TempDir dir;
        bool ok = false;
        const auto s = Load(dir, file, &ok);
        ASSERT_TRUE(ok) << file;
        const State state = s.updateKey.state;
        EXPECT_EQ(state == State::kNotSet ? "not set" : state == State::kSet ? "set" : "malformed", expected) << file;
        if (state == State::kSet) {
            // The uppercase value compares equal to the lowercase key, so FormatPublicKey writes
            // lowercase hex.
            EXPECT_EQ(launcher::FormatPublicKey(s.updateKey.key), key) << file;
        }
    }
}

TEST(Settings, ProgramStartsHaveACommandLineAndARunner) {
    TempDir dir;
    // Both values are trimmed of the spaces around them; without a Launch section the command line
    // is zentrel 1 and the runner is empty.
    auto s = Load(dir, "[Launch]\nCommandLine = run ardenhold \nRunner=/opt/wine/bin/wine64\n");
    EXPECT_EQ(s.programCommandLine, "run ardenhold");
    EXPECT_EQ(s.windowsRunner, "/opt/wine/bin/wine64");
    s = Load(dir, "[Server]\nCount=1\n");
    EXPECT_EQ(s.programCommandLine, "zentrel 1");
    EXPECT_EQ(s.windowsRunner, "");
    // Before Server.ini is read (a new launcher takes over first) the defaults hold already.
    EXPECT_EQ(LauncherSettings().programCommandLine, "zentrel 1");
}

TEST(Settings, WriteClientVersionKeepsOtherKeysAndDropsComments) {
    TempDir dir;
    const std::string path = dir / "Server.ini";
    WriteFile(path, "; comment\n[Server]\nCount=1\nIP0=1.2.3.4\n\n[Version]\nFiles=1534\n[Join]\nRegistration site=http://x\n");
    // The rewrite drops the comment line, keeps every other key, and writes the version as
    // Files=1535 under its section.
    ASSERT_TRUE(launcher::WriteClientVersionTo(path, 1535));
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("comment"), std::string::npos);
    LauncherSettings s;
    ASSERT_TRUE(launcher::LoadSettingsFrom(path, s));
    EXPECT_EQ(s.clientVersion, 1535);
    EXPECT_EQ(s.serverHosts, std::vector<std::string>{"1.2.3.4"});
    EXPECT_EQ(s.registrationSite, "http://x");
    EXPECT_NE(text.find("[Version]\nFiles=1535\n"), std::string::npos);
    // Only Server.ini is left, so any file used during the write has been removed or renamed away.
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"Server.ini"});
}

// Server.ini as a link to the real file elsewhere: the real file gets the new version and keeps its
// permission bits, and the link stays the same link.
TEST(Settings, WriteClientVersionWritesThroughALinkAndKeepsPermissionBits) {
    TempDir dir;
    const std::string real = dir / "shared/real.ini";
    fs::create_directory(dir / "shared");
    WriteFile(real, "[Server]\nCount=1\n[Version]\nFiles=1534\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The link target is relative, resolved from the folder that holds the link.
    fs::create_symlink("shared/real.ini", dir / "Server.ini");

    // The write goes to the link's target; the link itself is not replaced by a regular file.
    ASSERT_TRUE(launcher::WriteClientVersionTo(dir / "Server.ini", 1535));
    ASSERT_TRUE(fs::is_symlink(dir / "Server.ini"));
    EXPECT_EQ(fs::read_symlink(dir / "Server.ini"), "shared/real.ini");
    LauncherSettings s;
    ASSERT_TRUE(launcher::LoadSettingsFrom(real, s));
    EXPECT_EQ(s.clientVersion, 1535);
    EXPECT_EQ(PermissionBits(real), 0640u);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"Server.ini", "shared"}));
    EXPECT_EQ(Names(dir / "shared"), std::set<std::string>{"real.ini"});

    // A plain file keeps its bits as well.
    WriteFile(dir / "plain.ini", "[Version]\nFiles=1534\n");
    ASSERT_EQ(::chmod((dir / "plain.ini").c_str(), 0600), 0);
    ASSERT_TRUE(launcher::WriteClientVersionTo(dir / "plain.ini", 1536));
    EXPECT_EQ(PermissionBits(dir / "plain.ini"), 0600u);
}

// A Server.ini the player may not write stays byte for byte as it is, even in a folder where the player
// could put a new file in its place.
TEST(Settings, ServerIniThePlayerMayNotWriteStaysAsItIs) {
    TempDir dir;
    const std::string path = dir / "Server.ini";
    const std::string original = "; the operator's own\n[Server]\nCount=1\n[Version]\nFiles=1534\n";
    WriteFile(path, original);
    // The player owns both the folder and the file, so the player could put a new file in its
    // place; only the read-only mode 0444 stands against the write.
    const auto player = testsupport::Player();
    ASSERT_EQ(::chown(dir.path().c_str(), player.uid, player.gid), 0);
    ASSERT_EQ(::chown(path.c_str(), player.uid, player.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    // RunAsPlayer returns the body's result, so 1 means WriteClientVersionTo returned false.
    EXPECT_EQ(testsupport::RunAsPlayer([&] { return launcher::WriteClientVersionTo(path, 1600) ? 0 : 1; }), 1);
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(PermissionBits(path), 0444u);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"Server.ini"});
}

TEST(Settings, WriteClientVersionAddsTheSectionWhenMissing) {
    TempDir dir;
    const std::string path = dir / "Server.ini";
    WriteFile(path, "[Server]\nCount=1\n");
    // A file with no Version section gains one, and reading it back gives the new version.
    ASSERT_TRUE(launcher::WriteClientVersionTo(path, 7));
    LauncherSettings s;
    ASSERT_TRUE(launcher::LoadSettingsFrom(path, s));
    EXPECT_EQ(s.clientVersion, 7);
}

TEST(Settings, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir / "Server.ini";
    const std::string original = "[Server]\nCount=1\n[Version]\nFiles=1534\n";
    WriteFile(path, original);
    // A file-size limit below the new content: the write breaks off, even for root.
    const auto player = testsupport::Player();
    ASSERT_EQ(::chown(dir.path().c_str(), player.uid, player.gid), 0);
    ASSERT_EQ(::chown(path.c_str(), player.uid, player.gid), 0);
    const int result = testsupport::RunAsPlayer([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 10-byte limit is smaller than the rewritten file.
        const rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return launcher::WriteClientVersionTo(path, 1600) ? 0 : 1;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"Server.ini"});

    // A missing file is not created, and a file the loader rejects is not rewritten.
    EXPECT_FALSE(launcher::WriteClientVersionTo(dir / "missing.ini", 1600));
    EXPECT_FALSE(testsupport::FileExists(dir / "missing.ini"));
    WriteFile(dir / "bad.ini", "[A]\nx=1\nx=2\n");
    EXPECT_FALSE(launcher::WriteClientVersionTo(dir / "bad.ini", 1600));
    EXPECT_EQ(ReadFile(dir / "bad.ini"), "[A]\nx=1\nx=2\n");
}

}  // namespace
