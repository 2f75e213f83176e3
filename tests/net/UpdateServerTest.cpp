// The update server as operators run it, a real child process, answering the launcher's own session.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "UpdateServerTestSupport.h"
#include "net/UpdateMessages.h"
#include "net/UpdaterSession.h"

namespace {

using namespace nettest;
using Strings = std::vector<std::string>;

// Each test gets a fresh temporary directory, its own server process started there, and the port
// that process reports. Members are destroyed in reverse order of declaration, so the server
// object goes before the loop and the directory.
class UpdateServerTest : public ::testing::Test {
protected:
    // Starts the server on the sample configuration, on a port of the system's choosing.
    void SetUp() override {
        std::string config = testsupport::ReadFile(std::string(LAUNCHER_SOURCE_DIR) + "/tools/updateserver/sample.ini");
        // Port 0 lets the system pick a free port instead of the fixed one. The replacement only
        // takes effect while the sample holds exactly this line.
        config = std::regex_replace(config, std::regex("Port=15100"), "Port=0");
        testsupport::WriteFile(dir / "server.ini", config);
        server = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{UPDATE_SERVER_EXE, dir / "server.ini"}, dir.path());
        // The server prints the port it actually got. WaitUntil polls its output until this line
        // appears or kWait passes. A failed assertion here skips the test body and shows the
        // server's standard error.
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch match;
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const std::string out = server->Stdout();
            if (!std::regex_search(out, match, listening)) return false;
            // match points into the local string out, so the port is copied while that string
            // still exists.
            port = match[1];
            return true;
        }, kWait)) << server->Stderr();
    }

    // The owner is set before Connect so that it records the connect event and the version reply
    // the session asks for by itself. The caller must keep the owner alive while the session can
    // still report to it.
    std::shared_ptr<net::CUpdaterSession> Open(RecordingOwner& owner) {
        auto session = net::CUpdaterSession::Create(loop.Loop(), "127.0.0.1", port, kKey);
        session->SetOwner(&owner);
        session->Connect();
        return session;
    }

    testsupport::TempDir dir;
    TestLoop loop;
    std::unique_ptr<testsupport::ChildProcess> server;
    std::string port;
};

TEST_F(UpdateServerTest, AnswersBothRequestsAsConfigured) {
    RecordingOwner owner;
    auto session = Open(owner);
    // On connecting the session asks for the version by itself.
    ASSERT_TRUE(owner.WaitForMessages(1));
    EXPECT_EQ(owner.connected, 1);
    const auto versionPacket = owner.Message(0);
    EXPECT_EQ(versionPacket.opcode, net::kVersionOpcode);
    const auto version = net::ReadVersionReply(versionPacket);
    // These are the values the server answers from the sample configuration.
    EXPECT_EQ(version.serverVersion, 1536);
    EXPECT_EQ(version.checkServer, "127.0.0.1:8080");
    EXPECT_EQ(version.listPath, "launcher");
    EXPECT_EQ(version.launcherFtpServer, "127.0.0.1:2121");

    // Asking from 1534 yields, in order, the two archives that lead up to 1536.
    session->SendDownloadInfoRequest(1534);
    ASSERT_TRUE(owner.WaitForMessages(2));
    const auto downloadPacket = owner.Message(1);
    EXPECT_EQ(downloadPacket.opcode, net::kDownloadInfoOpcode);
    const auto download = net::ReadDownloadInfoReply(downloadPacket);
    EXPECT_EQ(download.ftpServer, "127.0.0.1:2121");
    EXPECT_EQ(download.path, "patches");
    EXPECT_EQ(download.archives, Strings({"Ardenhold1535.zip", "Ardenhold1536.zip"}));
    EXPECT_FALSE(session->IsClosed());
    session->Close();

    // The log may lag the replies, so it is polled instead of read once.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::string log = server->Stdout();
        return log.find("asks for the version: 1536") != std::string::npos &&
               log.find("asks for the patches from version 1534: 2 archive(s)") != std::string::npos;
    }, kWait)) << server->Stdout();
}

TEST_F(UpdateServerTest, PatchListsDependOnTheClientVersion) {
    // Each case pairs a starting version with the expected archive list, or with nullopt when the
    // server should close without replying.
    const std::pair<int, std::optional<Strings>> cases[] = {
        {1535, Strings{"Ardenhold1536.zip"}},
        {1536, Strings{}},
        {1533, std::nullopt},  // no archive for 1534: the server hangs up instead of answering
    };
    for (const auto& [from, expected] : cases) {
        SCOPED_TRACE(from);
        RecordingOwner owner;
        auto session = Open(owner);
        // Waiting for the automatic version reply first puts the download reply at index 1.
        ASSERT_TRUE(owner.WaitForMessages(1));
        session->SendDownloadInfoRequest(static_cast<std::uint16_t>(from));
        if (expected) {
            ASSERT_TRUE(owner.WaitForMessages(2));
            EXPECT_EQ(net::ReadDownloadInfoReply(owner.Message(1)).archives, *expected);
            session->Close();
        } else {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return session->IsClosed(); }, kWait));
            EXPECT_EQ(owner.messages.size(), 1u);
        }
    }
    // The log is written by a thread of its own, a moment after the server hung up.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return server->Stdout().find("no archive chain from version 1533") != std::string::npos; }, kWait))
        << server->Stdout();
}

// All 24 sessions are connected and answered before any of them asks for patches, so the server
// must hold every connection at the same time.
TEST_F(UpdateServerTest, ServesManyLaunchersAtOnce) {
    constexpr int kLaunchers = 24;
    std::vector<std::unique_ptr<RecordingOwner>> owners;
    std::vector<std::shared_ptr<net::CUpdaterSession>> sessions;
    for (int i = 0; i < kLaunchers; ++i) {
        owners.push_back(std::make_unique<RecordingOwner>());
        sessions.push_back(Open(*owners.back()));
    }
    for (int i = 0; i < kLaunchers; ++i) ASSERT_TRUE(owners[i]->WaitForMessages(1)) << i;
    // Every launcher is still connected; each asks from its own version.
    for (int i = 0; i < kLaunchers; ++i) sessions[i]->SendDownloadInfoRequest(i % 2 ? 1535 : 1534);
    for (int i = 0; i < kLaunchers; ++i) {
        ASSERT_TRUE(owners[i]->WaitForMessages(2)) << i;
        // Odd launchers ask from 1535 and get one archive, even ones from 1534 and get two;
        // launcher 3, for example, expects size 1.
        EXPECT_EQ(net::ReadDownloadInfoReply(owners[i]->Message(1)).archives.size(), i % 2 ? 1u : 2u) << i;
        sessions[i]->Close();
    }
}

// Garbage arrives over separate raw connections while one proper session stays open, and another
// proper session is opened afterwards; both must still be served.
TEST_F(UpdateServerTest, AGarbageSenderLosesOnlyItsOwnConnection) {
    RecordingOwner early;
    auto earlySession = Open(early);  // connected before the garbage and still open after it
    ASSERT_TRUE(early.WaitForMessages(1));

    const struct {
        const char* name;
        Bytes bytes;
    } garbage[] = {
        {"noise", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
        {"bad trailer", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x5B, 0x00, 0x00}},
        {"trailer with only its first byte right", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x5B, 0x55, 0x00}},
        {"trailer with only its second byte right", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x5B, 0x00, 0xAA}},
        {"wrong key", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x01, 0x55, 0xAA}},
        {"unknown request", {0xAA, 0x55, 0x02, 0x00, 0x07, 0x07 ^ 0x5A, 0x55, 0xAA}},
    };
    // Each entry gets a fresh raw connection, which the server must close after receiving the
    // bytes.
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.name);
        // A raw client: connect, send the bytes, expect the server to hang up.
        auto raw = RecordingSession::Create(loop.Loop(), "127.0.0.1", port);
        raw->Connect();
        ASSERT_TRUE(raw->WaitFor("connected"));
        raw->Send(g.bytes);
        EXPECT_TRUE(raw->WaitFor("closed"));
    }

    // A session opened after all the garbage shows that the server still accepts and answers new
    // connections.
    RecordingOwner late;
    auto lateSession = Open(late);
    EXPECT_TRUE(late.WaitForMessages(1));
    earlySession->SendDownloadInfoRequest(1535);
    ASSERT_TRUE(early.WaitForMessages(2));
    EXPECT_EQ(net::ReadDownloadInfoReply(early.Message(1)).archives, Strings({"Ardenhold1536.zip"}));
    earlySession->Close();
    lateSession->Close();
    EXPECT_TRUE(server->Running());
}

// SIGTERM must end the server with status 0 and a "stopped" line, and close the connection that is
// still open.
TEST_F(UpdateServerTest, StopsCleanlyOnSigterm) {
    RecordingOwner owner;
    auto session = Open(owner);
    ASSERT_TRUE(owner.WaitForMessages(1));
    server->Kill(SIGTERM);
    EXPECT_EQ(server->Wait(kWait), 0);
    EXPECT_NE(server->Stdout().find("stopped"), std::string::npos);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return session->IsClosed(); }, kWait));
}

// Without a server the owner hears "unavailable" once and nothing else.
TEST(UpdaterSession, AMissingServerIsReportedOnceAsUnavailable) {
    // One case has an empty host, the other a port just found free, where nothing listens.
    const std::pair<const char*, std::string> cases[] = {
        {"", "15100"},
        {"127.0.0.1", std::to_string(testsupport::FreeTcpPort())},
    };
    TestLoop loop;
    for (const auto& [host, port] : cases) {
        SCOPED_TRACE(host);
        RecordingOwner owner;
        auto session = net::CUpdaterSession::Create(loop.Loop(), host, port, kKey);
        session->SetOwner(&owner);
        session->Connect();
        // Once the test holds the only reference, the session's handlers have let go of it and the
        // owner's counters are final; the owner's mutex is still taken before reading them.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait));
        std::lock_guard<std::mutex> lock(owner.mutex);
        EXPECT_EQ(owner.unavailable, 1);
        EXPECT_EQ(owner.connected, 0);
        EXPECT_TRUE(owner.messages.empty());
    }
}

// A value that does not parse must make the server exit with status 1 and name the key on standard
// error; with no configuration argument the server must exit with status 2.
TEST(UpdateServerProcess, RefusesABadConfigurationWithAMessage) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "bad.ini", "[Client]\nVersion=12x\n");
    testsupport::ChildProcess server({UPDATE_SERVER_EXE, dir / "bad.ini"});
    EXPECT_EQ(server.Wait(kWait), 1);
    EXPECT_NE(server.Stderr().find("Client.Version"), std::string::npos) << server.Stderr();

    testsupport::ChildProcess usage({UPDATE_SERVER_EXE});
    EXPECT_EQ(usage.Wait(kWait), 2);
}

}  // namespace
