// The update server as an operator meets it: start-up that names what is wrong, warnings for versions
// no launcher can reach, a reload on SIGHUP that keeps every connection, and the query client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "OperatorWorld.h"
#include "UpdateServerTestSupport.h"
#include "net/UpdateMessages.h"

namespace {

using namespace nettest;
using operatortest::Outcome;
using Strings = std::vector<std::string>;

// Runs the server executable's query subcommand in the test's own environment; no extra variables
// are set.
Outcome Query(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{UPDATE_SERVER_EXE, "query"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return operatortest::Run(argv);
}

// A socket listening on 127.0.0.1 that holds its port for the test.
class HeldPort {
public:
    // Binding to port 0 lets the kernel choose a port, and getsockname reads back which one. The
    // socket then stays listening for the object's lifetime, so a server that tries that port
    // finds it in use.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket frees the port only when the HeldPort leaves scope.
    ~HeldPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(UpdateServerStart, ListensOnAHostNameAndAnswersThere) {
    // The host name is given in place of an address and must resolve to loopback for the query
    // below to reach the server.
    ServerUnderTest server({{"Listen", "Address", "localhost"}});
    ASSERT_TRUE(server.WaitListening()) << server.Stdout() << server.Process().Stderr();
    // From 1535 the sample's chain holds only Ardenhold1536.zip. The FTP address shown is the
    // sample's own, because this server's configuration does not change it.
    const Outcome query = Query({"localhost:" + server.Port(), "1535"});
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("patches from version 1535: 1 archive(s) in ftp://127.0.0.1:2121/patches/\n"
                             "  Ardenhold1536.zip\n"),
              std::string::npos)
        << query.out;
}

TEST(UpdateServerStart, EachStartUpErrorNamesItsEntry) {
    // The held port makes the listen failure in the second case certain rather than a matter of
    // timing.
    HeldPort taken;
    const std::string takenPort = std::to_string(taken.port());
    struct Case {
        std::vector<Setting> settings;
        std::string message;
    };
    const Case cases[] = {
        {{{"Listen", "Address", "no-such-host.invalid"}}, "Listen.Address=no-such-host.invalid cannot be resolved"},
        {{{"Listen", "Port", takenPort}},
         "Listen.Address=127.0.0.1, Listen.Port=" + takenPort + ": cannot listen there: Address already in use"},
        {{{"Listen", "Address", "192.0.2.1"}}, "Listen.Address=192.0.2.1, Listen.Port=0: cannot listen there"},
        {{{"Log", "File", "server.ini/server.log"}}, "Log.File=server.ini/server.log cannot be opened"},
        {{{"Listen", "Port", "15100   ; port"}}, "Listen.Port must be a whole number from 0 to 65535 (the value is"},
        {{{"Client", "CheckServer", "127.0.0.1:8080 ; the web server"}},
         "Client.CheckServer holds a comment (the value is \"127.0.0.1:8080 ; the web server\""},
    };
    // Each case gets its own server, and its exit is awaited before the next one starts.
    for (const auto& [settings, message] : cases) {
        ServerUnderTest server(settings);
        EXPECT_EQ(server.Process().Wait(kWait), 1) << message;
        EXPECT_NE(server.Process().Stderr().find(message), std::string::npos)
            << message << "\n" << server.Process().Stderr();
    }
}

TEST(UpdateServerStart, WarnsOfEveryVersionMissingFromTheArchiveChain) {
    // With the client version at 1540 and archives only up to 1536, each of 1537 through 1540 has
    // a gap in the chain.
    ServerUnderTest gap({{"Client", "Version", "1540"}});
    ASSERT_TRUE(gap.WaitListening()) << gap.Process().Stderr();
    for (int missing = 1537; missing <= 1540; ++missing) {
        const std::string line = "warning: Archives." + std::to_string(missing) + " is missing: clients below version " +
                                 std::to_string(missing) + " get no patch list to 1540";
        EXPECT_NE(gap.Stdout().find(line), std::string::npos) << gap.Stdout();
    }
    // 1536 is in the sample's archives, so it must not be warned about.
    EXPECT_EQ(gap.Stdout().find("Archives.1536 is missing"), std::string::npos) << gap.Stdout();

    testsupport::TempDir dir;
    std::string text = SampleConfigWith({});
    // erase with one argument drops everything from "[Archives]" to the end of the text, including
    // any sections that follow it.
    text.erase(text.find("[Archives]"));
    testsupport::WriteFile(dir / "none.ini", text);
    // No listening check is made here; the test only waits for the warning to appear on standard
    // output.
    testsupport::ChildProcess none({UPDATE_SERVER_EXE, dir / "none.ini"});
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return none.Stdout().find("warning: no [Archives]: only clients at version 1536 are served") !=
                     std::string::npos; },
        kWait))
        << none.Stdout();
}

class UpdateServerReload : public ::testing::Test {
protected:
    // Each test in this fixture starts with the sample-configured server already listening.
    void SetUp() override { ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr(); }

    std::shared_ptr<net::CUpdaterSession> Open(RecordingOwner& owner, const std::string& port) {
        // The session speaks the sample's key, kKey, so its first message is the server's version
        // reply.
        auto session = net::CUpdaterSession::Create(loop.Loop(), "127.0.0.1", port, kKey);
        session->SetOwner(&owner);
        session->Connect();
        return session;
    }

    // Writes the configuration with the settings, sends SIGHUP and waits for the log line that
    // answers it (the n-th "reloaded" or "not reloaded").
    bool Reload(const std::vector<Setting>& settings, const std::string& answer, long count = 1) {
        testsupport::WriteFile(server.Dir() / "server.ini", SampleConfigWith(settings));
        ::kill(server.Process().pid(), SIGHUP);
        // Counting occurrences lets a test wait for the n-th identical answer to repeated reloads.
        // Tests whose answers differ from one another pass 1.
        return testsupport::WaitUntil([&] { return Occurrences(server.Stdout(), answer) >= count; }, kWait);
    }

    ServerUnderTest server;
    TestLoop loop;
};

TEST_F(UpdateServerReload, KeepsOpenConnectionsAndAnswersThemFromTheNewConfiguration) {
    RecordingOwner before;
    auto session = Open(before, server.Port());
    ASSERT_TRUE(before.WaitForMessages(1));
    EXPECT_EQ(net::ReadVersionReply(before.Message(0)).serverVersion, 1536);

    const std::vector<Setting> release{{"Client", "Version", "1537"}, {"Archives", "1537", "Ardenhold1537.zip"}};
    // "3 archive(s)" counts 1535 and 1536 from the sample plus the 1537 added here.
    ASSERT_TRUE(Reload(release, "reloaded: listening on 127.0.0.1:" + server.Port() + ", client version 1537, 3 archive(s)"))
        << server.Stdout();

    // The connection opened before the reload is still served, with the new answers.
    session->SendDownloadInfoRequest(1534);
    // The same session, opened before the reload, gets its second message. That shows the reload
    // did not drop it.
    ASSERT_TRUE(before.WaitForMessages(2)) << server.Stdout();
    EXPECT_EQ(net::ReadDownloadInfoReply(before.Message(1)).archives,
              Strings({"Ardenhold1535.zip", "Ardenhold1536.zip", "Ardenhold1537.zip"}));
    EXPECT_FALSE(session->IsClosed());

    // A bad configuration leaves the last good one in force and says why.
    ASSERT_TRUE(Reload({{"Client", "Version", "1537"}, {"Archives", "1537", "Ardenhold1537.zip"},
                        {"Protocol", "Key", "5AC31"}},
                       "not reloaded, the previous one stays in force: Protocol.Key must be six hexadecimal digits"))
        << server.Stdout();
    // The query uses the unchanged default key and must still see version 1537.
    const Outcome still = Query({"127.0.0.1:" + server.Port()});
    EXPECT_NE(still.out.find("version: 1537\n"), std::string::npos) << still.out << still.err;

    // A new port is bound before the old socket goes; connections taken on the old one stay.
    HeldPort taken;
    // The held port makes this reload fail at bind time. The server must keep listening on its old
    // socket.
    ASSERT_TRUE(Reload({{"Listen", "Port", std::to_string(taken.port())}},
                       "not reloaded, the previous one stays in force: Listen.Address=127.0.0.1, Listen.Port=" +
                           std::to_string(taken.port()) + ": cannot listen there", 1))
        << server.Stdout();
    const int freePort = testsupport::FreeTcpPort();
    // This configuration holds only the new port, so the client version returns to the sample's
    // 1536.
    ASSERT_TRUE(Reload({{"Listen", "Port", std::to_string(freePort)}},
                       "reloaded: listening on 127.0.0.1:" + std::to_string(freePort) + ", client version 1536", 1))
        << server.Stdout();
    session->SendDownloadInfoRequest(1535);
    ASSERT_TRUE(before.WaitForMessages(3)) << server.Stdout();
    // From 1535 under the restored sample, only Ardenhold1536.zip remains in the answer.
    EXPECT_EQ(net::ReadDownloadInfoReply(before.Message(2)).archives, Strings({"Ardenhold1536.zip"}));
    EXPECT_EQ(Query({"127.0.0.1:" + std::to_string(freePort)}).status, 0);
    // Status 1 on the old port shows that socket was closed once the new one was bound.
    EXPECT_EQ(Query({"127.0.0.1:" + server.Port()}).status, 1);
    session->Close();
    // The result is not checked. The wait only gives the loop time to drop its references before
    // the fixture is destroyed.
    testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait);
}

// A launcher in the middle of its dialogue when the key changes is still answered with the key it
// started with; only connections opened after the reload speak the new one.
TEST_F(UpdateServerReload, AnOpenConnectionKeepsTheKeyItStartedWith) {
    RecordingOwner before;
    auto session = Open(before, server.Port());
    ASSERT_TRUE(before.WaitForMessages(1));

    // The reload changes only the key; any "reloaded: listening on" line answers it.
    ASSERT_TRUE(Reload({{"Protocol", "Key", "0A1B2C"}}, "reloaded: listening on")) << server.Stdout();
    session->SendDownloadInfoRequest(1535);
    ASSERT_TRUE(before.WaitForMessages(2)) << server.Stdout();
    // This reply is read with the old key, which shows the open session still uses the key it
    // started with.
    EXPECT_EQ(net::ReadDownloadInfoReply(before.Message(1)).archives, Strings({"Ardenhold1536.zip"}));
    EXPECT_FALSE(session->IsClosed());

    // New connections must use the new key; the sample's default key no longer gets an answer.
    EXPECT_EQ(Query({"127.0.0.1:" + server.Port(), "--key", "0A1B2C"}).status, 0);
    EXPECT_NE(Query({"127.0.0.1:" + server.Port()}).status, 0);
    session->Close();
    testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait);
}

TEST_F(UpdateServerReload, ANewLogFileTakesTheLinesFromTheReloadOn) {
    // The relative file name ends up in the server's folder, which is where the checks below look
    // for it.
    ASSERT_TRUE(Reload({{"Log", "File", "server.log"}}, "the log continues in server.log")) << server.Stdout();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            return testsupport::FileExists(server.Dir() / "server.log") &&
                   testsupport::ReadFile(server.Dir() / "server.log").find("reloaded: listening on") != std::string::npos;
        },
        kWait));
    // After the switch, the reload line appears only in the new file and not on standard output.
    EXPECT_EQ(server.Stdout().find("reloaded: listening on"), std::string::npos) << server.Stdout();
}

// A launcher whose connection the system completed on the old socket, but that the server had not
// taken in yet (here: all places taken), is answered after a reload to a new port, not reset.
TEST(UpdateServerReloadQueue, ConnectionsWaitingOnTheOldSocketAreServed) {
    // With one place in total and one per address, a second client is accepted by the system but
    // not taken in by the server.
    const std::vector<Setting> full{{"Limits", "Connections", "1"}, {"Limits", "ConnectionsPerAddress", "1"}};
    ServerUnderTest server(full);
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();
    RawClient first(LoopbackHost(41, 0), server.PortNumber());
    ASSERT_TRUE(first.Send(VersionRequestFrame()));
    // The first client's reply confirms it holds the only place before the second one connects.
    ASSERT_TRUE(first.ReceiveFrame(kWait)) << server.Stdout();
    RawClient waiting(LoopbackHost(41, 1), server.PortNumber());
    // The connect completes in the kernel's queue even though the server does not take the
    // connection.
    ASSERT_TRUE(waiting.Connected());
    ASSERT_TRUE(waiting.Send(VersionRequestFrame()));

    auto moved = full;
    moved.push_back({"Listen", "Port", std::to_string(testsupport::FreeTcpPort())});
    testsupport::WriteFile(server.Dir() / "server.ini", SampleConfigWith(moved));
    ::kill(server.Process().pid(), SIGHUP);
    // The leading space and trailing colon match only a successful reload. A failure reads "not
    // reloaded," with a comma.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Stdout().find(" reloaded: ") != std::string::npos; }, kWait))
        << server.Stdout();

    // The queued client must get its version reply, not a reset, after the old socket is replaced.
    EXPECT_TRUE(waiting.ReceiveFrame(kWait)) << server.Stdout();
    EXPECT_FALSE(waiting.Ended()) << server.Stdout();
    // The first client, taken in before the move, is still answered.
    EXPECT_TRUE(first.Send(DownloadInfoRequestFrame(1535)));
    EXPECT_TRUE(first.ReceiveFrame(kWait)) << server.Stdout();
}

// Hands `text` to a server reading its configuration from the named pipe `path`, once it opens
// the pipe; false when it does not open it within the wait.
bool FeedConfigPipe(const std::string& path, const std::string& text) {
    int fd = -1;
    // Opening a FIFO for writing without blocking fails until some process has it open for
    // reading. Polling open therefore detects the moment the server starts reading the pipe.
    testsupport::WaitUntil([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, kWait);
    if (fd < 0) return false;
    // A short write counts as failure, and the descriptor is closed either way so the server sees
    // end of file.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A reload asked for while the server is still reading its configuration (before it listens for
// SIGHUP) neither ends it nor is lost: it happens once the server is up. The configuration comes
// through a named pipe, so the signal surely arrives while the server waits for it.
TEST(UpdateServerStart, AReloadAskedForDuringTheStartHappensOnceTheServerIsUp) {
    testsupport::TempDir dir;
    const std::string config = dir / "server.ini";
    // A FIFO as the configuration holds the server in its read until the test writes, so the
    // signal below is sure to arrive during start-up.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    testsupport::ChildProcess server({UPDATE_SERVER_EXE, config}, dir.path());
    int fd = -1;
    // Once open succeeds, the server has the pipe open and is waiting in its configuration read.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (fd = ::open(config.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, kWait));
    ::kill(server.pid(), SIGHUP);
    const std::string text = SampleConfigWith({});
    // The configuration is written only after SIGHUP was sent, so start-up finishes with the
    // reload still pending.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    ASSERT_TRUE(written);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Stdout().find("listening on") != std::string::npos; }, kWait))
        << server.Stdout() << server.Stderr();

    // The pending reload opens the configuration again. This text with version 1537 is what it
    // must read.
    ASSERT_TRUE(FeedConfigPipe(config, SampleConfigWith({{"Client", "Version", "1537"}}))) << server.Stdout();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return server.Stdout().find(" reloaded: listening on 127.0.0.1:") != std::string::npos; }, kWait))
        << server.Stdout() << server.Stderr();
    // Version 1537 in the output proves the reload used the second text, not the first.
    EXPECT_NE(server.Stdout().find("client version 1537"), std::string::npos) << server.Stdout();
    EXPECT_TRUE(server.Running());
}

TEST(QueryClient, AsksAsALauncherAndSaysWhatCameBack) {
    ServerUnderTest server;
    ASSERT_TRUE(server.WaitListening());
    const std::string address = "127.0.0.1:" + server.Port();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;  // expected in standard output, or in standard error for a failure
    };
    // Each case gives the arguments, the exit status and text expected on standard output for
    // status 0, or on standard error otherwise. 1530 has no archive chain, the key 010203 is
    // wrong, and nothing listens on the free port.
    const Case cases[] = {
        {{address, "1534"}, 0,
         "connected to " + address + "\nversion: 1536\n"
         "launcher-file list: http://127.0.0.1:8080/launcher/launcher.list\n"
         "launcher archives: ftp://127.0.0.1:2121/launcher/\n"
         "patches from version 1534: 2 archive(s) in ftp://127.0.0.1:2121/patches/\n"
         "  Ardenhold1535.zip\n  Ardenhold1536.zip\n"},
        {{address, "1536"}, 0, "client version 1536 is current\n"},
        {{address, "1537"}, 0, "client version 1537 is newer than the server's: the launcher says \"Invalid client version.\"\n"},
        {{address, "1530"}, 1, "the server closed the connection instead of answering the patch-list request"},
        {{address, "1534", "--key", "010203"}, 1, "the server closed the connection instead of answering the version request"},
        {{"127.0.0.1:" + std::to_string(testsupport::FreeTcpPort())}, 1, "cannot connect to 127.0.0.1:"},
    };
    for (const auto& [arguments, status, out] : cases) {
        const Outcome query = Query(arguments);
        // For the one-argument case, 1 % size picks the address; otherwise it picks the version or
        // the second argument.
        EXPECT_EQ(query.status, status) << arguments[1 % arguments.size()] << query.out << query.err;
        EXPECT_NE((status == 0 ? query.out : query.err).find(out), std::string::npos) << query.out << query.err;
    }
    // The server logs the missing chain that made it close the 1530 query's connection.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return server.Stdout().find("no archive chain from version 1530 to 1536") != std::string::npos; }, kWait));
    // An address without a port is a usage error, reported with status 2.
    EXPECT_EQ(Query({"no-port"}).status, 2);
}

}  // namespace
