// The launcher-file list: fetched from a real web server (and from one that misbehaves on cue), split, and
// compared with the files in the game folder; the digests checked against md5sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "TestSupport.h"
#include "app/LauncherFiles.h"

namespace {

using namespace std::chrono_literals;
using launcher::FetchLauncherFileList;
using launcher::FileMd5Hex;
using launcher::FirstMismatchingFile;
using launcher::LauncherFileList;
using launcher::SplitLauncherFileList;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The reference digest comes from md5sum through a shell pipe; the first 32 characters of its line
// are the hex digest, upper-cased to match FileMd5Hex. A failure gives a text that no digest
// equals, so the test fails instead of comparing empty strings.
std::string Md5sumOf(const std::string& path) {
    std::string command = "md5sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe) ::pclose(pipe);
    if (!read) return "md5sum failed";
    std::string digest(line, 32);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

// Seeded bytes repeat from run to run; each size is used as its own seed, so a failing size can be
// reproduced.
std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(FileMd5Hex, AgreesWithMd5sumAcrossBlockBoundaries) {
    TempDir dir;
    // The sizes sit on either side of 1024 and its double, plus 0 and 70001, which spans many
    // blocks and ends part-way into one.
    for (const std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 70001u}) {
        const std::string path = dir / ("file" + std::to_string(size));
        WriteFile(path, RandomBytes(size, static_cast<unsigned>(size)));
        EXPECT_EQ(FileMd5Hex(path), Md5sumOf(path)) << size << " bytes";
    }
    // The well-known digest of nothing, in the form the list uses.
    EXPECT_EQ(FileMd5Hex(dir / "file0"), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(FileMd5Hex, IsEmptyForAFileThatCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(FileMd5Hex(dir / "missing"), "");
    // A folder passes the open but fails the read, and that failure also gives an empty digest.
    EXPECT_EQ(FileMd5Hex(dir.path()), "") << "a folder opens but cannot be read";
}

TEST(SplitLauncherFileList, CasesOfTheResponseText) {
    struct Case {
        const char* response;
        int result;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    // The first piece is taken as the reply headers and dropped; the rest pair up as name then
    // digest. For "a.dll|D1|b.dll|D2" the head is "a.dll", the pair is (D1, b.dll), and D2 has no
    // partner. Empty or bar-only text gives -2; fewer than two pieces after the head gives -3. In
    // the last case, every name that climbs up, starts at the root or a drive is dropped, leaving
    // only ok/x.dll.
    const Case cases[] = {
        {"", -2, {}},
        {"||||", -2, {}},
        {"HTTP/1.0 200 OK\r\n\r\n", -3, {}},
        {"head|a.dll", -3, {}},
        {"head|a.dll|D1", 0, {{"a.dll", "D1"}}},
        {"head||a.dll||D1|", 0, {{"a.dll", "D1"}}},                   // empty pieces are dropped
        {"head|a.dll| D 1\r\n\t", 0, {{"a.dll", "D1"}}},              // white space leaves the digest
        {"head|a b.dll|D1", 0, {{"a b.dll", "D1"}}},                  // names are taken as they stand
        {"head|a.dll|D1|b.dll", 0, {{"a.dll", "D1"}}},                // a last name without a digest is dropped
        {"head|a.dll|D1|\r\n", 0, {{"a.dll", "D1"}}},                 // so is a line end after the last bar
        {"a.dll|D1|b.dll|D2", 0, {{"D1", "b.dll"}}},                  // no leading bar: the first name is lost
        {"h|../up.dll|D1|/etc/passwd|D2|C:\\x.dll|D3|s/../../x|D4|s\\..\\x|D5|ok/x.dll|D6", 0, {{"ok/x.dll", "D6"}}},
    };
    for (const auto& c : cases) {
        const LauncherFileList list = SplitLauncherFileList(c.response);
        EXPECT_EQ(list.result, c.result) << c.response;
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& e : list.entries) entries.emplace_back(e.name, e.digest);
        EXPECT_EQ(entries, c.entries) << c.response;
    }
}

// A game folder as the working directory, and a real web server publishing the list.
class LauncherFileCheck : public ::testing::Test {
protected:
    // The expected digests come from md5sum, not from FileMd5Hex, so the check is measured against
    // an independent digest. The launcher folder is where Publish writes the list.
    void SetUp() override {
        WriteFile(game_ / "Launcher.exe", RandomBytes(5000, 1));
        WriteFile(game_ / "Launcher.dat", "launcher data\n");
        launcherDigest_ = Md5sumOf(game_ / "Launcher.exe");
        dataDigest_ = Md5sumOf(game_ / "Launcher.dat");
        ::mkdir((web_ / "launcher").c_str(), 0755);
    }

    // Python's http.server serves web_ on a free loopback port; the helper waits up to 20 s for
    // the port to accept connections before any fetch.
    void StartWebServer() {
        port_ = testsupport::FreeTcpPort();
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            TEST_PYTHON, "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory", web_.path()});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::PortAcceptsConnections(port_); }, 20s));
    }

    // The peer script misbehaves as the mode says (empty, endless or silent) and writes the
    // request it received to web_/request.
    void StartPeer(const std::string& mode) {
        port_ = testsupport::FreeTcpPort();
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            TEST_PYTHON, std::string(LAUNCHER_SOURCE_DIR) + "/tests/app/list_peer.py", mode, std::to_string(port_),
            web_ / "request"});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::PortAcceptsConnections(port_); }, 20s));
    }

    // The list sits at <listPath>/launcher.list, the path the fetch asks for.
    void Publish(const std::string& list) { WriteFile(web_ / "launcher/launcher.list", list); }

    // The fetch runs with the game folder as the working directory; the default time-out is 30 s.
    LauncherFileList Fetch(const std::string& listPath = "launcher", int timeoutSeconds = 30) {
        testsupport::ScopedChdir inGame(game_.path());
        return FetchLauncherFileList("127.0.0.1", std::to_string(port_), listPath, timeoutSeconds);
    }

    // Names in the list are read relative to the working directory, hence the chdir.
    std::optional<std::string> FirstMismatch(const LauncherFileList& list) {
        testsupport::ScopedChdir inGame(game_.path());
        return FirstMismatchingFile(list.entries);
    }

    TempDir game_;
    TempDir web_;
    std::string launcherDigest_;
    std::string dataDigest_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(LauncherFileCheck, UpperCaseDigestsOfTheLocalFilesMatch) {
    StartWebServer();
    Publish("|Launcher.exe|" + launcherDigest_ + "|Launcher.dat|" + dataDigest_ + "\n");
    const LauncherFileList list = Fetch();
    ASSERT_EQ(list.result, 0);
    ASSERT_EQ(list.entries.size(), 2u);
    // The second digest was published followed by "\n"; equality shows the line end was stripped.
    EXPECT_EQ(list.entries[1].digest, dataDigest_) << "the line end is not part of the digest";
    EXPECT_EQ(FirstMismatch(list), std::nullopt);
}

TEST_F(LauncherFileCheck, FirstDifferingFileIsNamed) {
    StartWebServer();
    struct Case {
        std::string list;
        std::optional<std::string> mismatch;
    };
    // In the last case "Launcher.exe" becomes the head, so the pairs start one piece late:
    // (launcher digest, "Launcher.dat"). A file named after the digest does not exist, so that
    // name is the mismatch.
    const Case cases[] = {
        // Digests are compared exactly: lower case differs.
        {"|Launcher.exe|" + Lower(launcherDigest_), "Launcher.exe"},
        {"|Launcher.exe|" + launcherDigest_ + "|Launcher.dat|" + launcherDigest_, "Launcher.dat"},
        // A listed file that is not there differs.
        {"|Launcher.exe|" + launcherDigest_ + "|Patcher.dll|" + dataDigest_, "Patcher.dll"},
        // Without the leading bar the first name goes with the headers; its digest becomes a name.
        {"Launcher.exe|" + launcherDigest_ + "|Launcher.dat|" + dataDigest_, launcherDigest_},
    };
    for (const auto& c : cases) {
        Publish(c.list);
        const LauncherFileList list = Fetch();
        ASSERT_EQ(list.result, 0) << c.list;
        EXPECT_EQ(FirstMismatch(list), c.mismatch) << c.list;
    }
}

TEST_F(LauncherFileCheck, NamesOutsideTheGameFolderAreNeitherReadNorFetched) {
    // A file beside the game folder with another digest than listed: were it read, it would differ.
    TempDir outside;
    WriteFile(outside / "Launcher.exe", "not the launcher");
    StartWebServer();
    // The path goes from the game folder up to the sibling outside folder: "../<outside folder
    // name>/Launcher.exe". Both it and the absolute path are listed with the launcher's digest,
    // which the outside file does not have.
    const std::string relative = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/Launcher.exe";
    Publish("|" + relative + "|" + launcherDigest_ + "|" + outside / "Launcher.exe" + "|" + launcherDigest_ +
            "|Launcher.exe|" + launcherDigest_);
    const LauncherFileList list = Fetch();
    ASSERT_EQ(list.result, 0);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "Launcher.exe");
    EXPECT_EQ(FirstMismatch(list), std::nullopt);
}

TEST_F(LauncherFileCheck, ALastNameWithoutDigestIsLeftOut) {
    StartWebServer();
    Publish("|Launcher.exe|" + launcherDigest_ + "|Patcher.dll");
    const LauncherFileList list = Fetch();
    ASSERT_EQ(list.result, 0);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(FirstMismatch(list), std::nullopt);
}

TEST_F(LauncherFileCheck, AListWithOnePieceOrNoneIsAFailedRequest) {
    StartWebServer();
    // "|Launcher.exe" leaves one piece after the head, so the fetch reports -3.
    Publish("|Launcher.exe");
    EXPECT_EQ(Fetch().result, -3);
    // No list at all: the server's error page holds no bar.
    EXPECT_EQ(Fetch("elsewhere").result, -3);
}

TEST_F(LauncherFileCheck, AClosedPortIsAFailedConnection) {
    // A free port with no server behind it refuses the connection; the same -1 comes from an empty
    // host.
    port_ = testsupport::FreeTcpPort();
    EXPECT_EQ(Fetch().result, -1);
    EXPECT_EQ(FetchLauncherFileList("", std::to_string(port_), "launcher").result, -1);
}

TEST_F(LauncherFileCheck, AnEmptyReplyIsTheFirstFailure) {
    // A reply with no bytes gives -2.
    StartPeer("empty");
    EXPECT_EQ(Fetch().result, -2);
}

TEST_F(LauncherFileCheck, TheRequestIsOneGetOfTheListUnderThePath) {
    StartPeer("empty");
    Fetch();
    // The request is a single HTTP/1.0 GET of <path>/launcher.list, with a Host header and
    // Connection: close.
    EXPECT_EQ(ReadFile(web_ / "request"),
              "GET /launcher/launcher.list HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // A path from the server cannot add lines or words to the request.
    Fetch("a b\r\nX-Evil: 1");
    // The path is percent-encoded: a space becomes %20 and CR LF becomes %0D%0A, so the request
    // keeps its own lines.
    EXPECT_EQ(ReadFile(web_ / "request"),
              "GET /a%20b%0D%0AX-Evil:%201/launcher.list HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST_F(LauncherFileCheck, AReplyThatNeverEndsIsCutOffAtTheSizeLimit) {
    StartPeer("endless");
    const auto started = std::chrono::steady_clock::now();
    // The endless peer keeps sending; a -2 well under the 30 s time-out shows the size limit cut
    // the reply off.
    EXPECT_EQ(Fetch().result, -2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s) << "ended by the size limit, not the time-out";
}

TEST_F(LauncherFileCheck, ASilentServerTimesOut) {
    StartPeer("silent");
    const auto started = std::chrono::steady_clock::now();
    // With a 2 s time-out, a duration of at least 2 s shows the full wait was honoured, and under
    // 15 s shows the fetch did end.
    EXPECT_EQ(Fetch("launcher", 2).result, -2);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 15s);
}

}  // namespace
