// The client against a scripted server, for what a real server won't do: every logon path of the
// firewall table, odd and broken replies, a silent server, replies that arrive in pieces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "FtpTestPeers.h"
#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"
#include "ftp/TextConversion.h"

using nsFTP::CCommand;
using nsFTP::CFTPClient;
using nsFTP::CLoginParams;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct Exchange {
    // Compared for exact equality with the line the peer reads, so argument spacing and case must
    // match exactly what the client sends.
    std::string command;  // the line the client must send
    std::string reply;    // what the server answers, without CR LF
};

// Greets, then answers each expected line in turn; records anything unexpected.
ftptest::ScriptedFtpServer::Script Dialogue(std::vector<Exchange> exchanges, std::string greeting = "220 Ready") {
    // The lambda owns its own copies of the exchanges and the greeting, so the script stays valid
    // after the caller's vector is gone.
    return [exchanges = std::move(exchanges), greeting](ftptest::ScriptedPeer& peer) {
        peer.Send(greeting + "\r\n");
        for (const Exchange& e : exchanges) {
            const std::string line = peer.ReadLine();
            // On the first mismatch the script stops without replying. The client then gets no
            // answer to the wrong command, and the test sees the mismatch when it compares the
            // received lines with CommandsOf.
            if (line != e.command) return;
            peer.Send(e.reply + "\r\n");
        }
        peer.ReadLine();  // QUIT from the client's destructor, or its close
    };
}

// Builds the exact list of lines the client is expected to send, in order. Tests compare it with
// Received after the trailing QUIT has been removed.
std::vector<std::string> CommandsOf(const std::vector<Exchange>& exchanges) {
    std::vector<std::string> commands;
    for (const auto& e : exchanges) commands.push_back(e.command);
    return commands;
}

// One row of the logon table. loggedOn is the expected result of Login, and logonFailedReported
// says whether the observer's only error must be "Logon failed.".
struct LogonCase {
    std::int32_t firewallType;
    std::vector<Exchange> exchanges;
    bool loggedOn;
    bool logonFailedReported;
};

TEST(FtpLogon, FollowsTheTableOfEveryFirewallType) {
    const std::string host = "ftp.example.com:2121";
    // Type 0 rows show three kinds of failure. A 530 to PASS or a 550 to CWD / fails with no
    // reported error. A 331 after ACCT, or a 230 where a password prompt is due, fails with "Logon
    // failed.".
    const LogonCase cases[] = {
        {0, {{"USER u", "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "250 Ok"}}, true, false},
        {0, {{"USER u", "230 No password needed"}, {"CWD /", "250 Ok"}}, true, false},
        {0, {{"USER u", "331 Password"}, {"PASS p", "332 Account"}, {"ACCT a", "230 In"}, {"CWD /", "250 Ok"}}, true,
         false},
        {0, {{"USER u", "331 Password"}, {"PASS p", "332 Account"}, {"ACCT a", "331 Again?"}}, false, true},
        {0, {{"USER u", "331 Password"}, {"PASS p", "530 Wrong"}}, false, false},
        {0, {{"USER u", "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "550 No root"}}, false, false},
        {1,
         {{"USER fu", "331 Firewall password"}, {"PASS fp", "230 Firewall ok"}, {"SITE " + host, "331 Connected"},
          {"USER u", "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "250 Ok"}},
         true, false},
        {1, {{"USER fu", "230 Firewall ok"}, {"SITE " + host, "230 Unexpected"}}, false, true},
        {2,
         {{"USER fu", "331 Firewall password"}, {"PASS fp", "230 Firewall ok"}, {"USER u@" + host, "331 Password"},
          {"PASS p", "230 In"}, {"CWD /", "250 Ok"}},
         true, false},
        {3, {{"OPEN " + host, "220 Open"}, {"USER u", "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "250 Ok"}},
         true, false},
        {4,
         {{"USER fu", "331 Firewall password"}, {"PASS fp", "230 Firewall ok"}, {"USER u", "331 Password"},
          {"PASS p", "230 In"}, {"CWD /", "250 Ok"}},
         true, false},
        {5, {{"USER u@" + host, "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "250 Ok"}}, true, false},
        {6,
         {{"USER fu@" + host, "331 Firewall password"}, {"PASS fp", "230 Firewall ok"}, {"USER u", "331 Password"},
          {"PASS p", "230 In"}, {"CWD /", "250 Ok"}},
         true, false},
        {7, {{"USER u@" + host + " fu", "331 Password"}, {"PASS p", "230 In"}, {"CWD /", "250 Ok"}}, true, false},
        {7, {{"USER u@" + host + " fu", "230 Too early"}}, false, true},
        {8, {{"USER u@fu@" + host, "331 Password"}, {"PASS p@fp", "230 In"}, {"CWD /", "250 Ok"}}, true, false},
    };
    for (const LogonCase& c : cases) {
        // Several rows share a firewall type, so the first reply is added to tell them apart in a
        // failure message.
        SCOPED_TRACE("firewall type " + std::to_string(c.firewallType) + ", first reply " + c.exchanges[0].reply);
        // A fresh server for every row, so each dialogue starts again from the greeting.
        ftptest::ScriptedFtpServer server(Dialogue(c.exchanges));
        ftptest::RecordingObserver observer;
        {
            // The client lives in an inner scope so that its destructor has sent QUIT before
            // Received is read.
            auto client = ftptest::MakeClient();
            client->AttachObserver(&observer);
            CLoginParams logon(L"ftp.example.com", 2121, L"u", L"p", L"a");
            logon.firewallType = c.firewallType;
            logon.firewallUser = L"fu";
            logon.firewallPassword = L"fp";
            // Type 0 connects straight to the host, so host and port point at the scripted server.
            // Other types connect to the firewall address, and ftp.example.com:2121 only appears
            // inside their commands.
            if (c.firewallType == 0) {
                logon.host = L"127.0.0.1";
                logon.port = static_cast<std::uint16_t>(server.port());
            } else {
                logon.firewallHost = L"127.0.0.1";
                logon.firewallPort = static_cast<std::uint16_t>(server.port());
            }
            EXPECT_EQ(client->Login(logon), c.loggedOn);
            EXPECT_EQ(client->IsConnected(), true);  // a refused logon leaves the connection to the next Login
        }
        // Read after the client's scope has ended, so the list ends with the logout.
        std::vector<std::string> received = server.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), "QUIT");  // the destructor logs out
        // With QUIT removed, the rest must equal the script's commands exactly. An extra command
        // after the last expected one would fail here.
        received.pop_back();
        EXPECT_THAT(received, ElementsAreArray(CommandsOf(c.exchanges)));
        const auto errors = observer.Errors();
        // Rows that fail on a 530 or 550 expect no error at all, not just a different one.
        if (c.logonFailedReported)
            EXPECT_THAT(errors, ElementsAre("Logon failed."));
        else
            EXPECT_TRUE(errors.empty());
    }
}

// A 421 greeting makes Login fail before USER; the only line the client sends is QUIT.
TEST(FtpLogon, A421GreetingEndsTheLogonBeforeUser) {
    // The dialogue's single expected command is QUIT, answered with 221.
    ftptest::ScriptedFtpServer server(Dialogue({{"QUIT", "221 Bye"}}, "421 Too many users, try later"));
    {
        auto client = ftptest::MakeClient();
        EXPECT_FALSE(ftptest::LoginAnonymously(*client, server.port()));
    }
    EXPECT_THAT(server.Received(), ElementsAre("QUIT"));
}

TEST(FtpLogon, ARefusedConnectionIsReportedWithTheSystemCode) {
    // A port that is bound but not listening refuses connections, and stays so while it is held.
    auto held = nsSocket::MakeBlockingSocket();
    held->Create();
    // Bound to the loopback address without a listen call, so a connect to it is refused.
    held->Bind(ftptest::LoopbackAddress());
    sockaddr_in bound{};
    // Reads back the port the socket was bound to.
    held->GetSockName(bound);
    // sin_port is in network byte order, hence ntohs.
    const int port = ntohs(bound.sin_port);
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    EXPECT_FALSE(ftptest::LoginAnonymously(*client, port));
    EXPECT_FALSE(client->IsConnected());
    // The error text carries the system code as eight hexadecimal digits.
    EXPECT_THAT(observer.Errors(), ElementsAre("Connect error 0x0000006f"));
    ASSERT_EQ(observer.errorFiles.size(), 1u);
    // The C++ literal's four backslashes become two in the pattern, which match one literal
    // backslash. The text then has a colon and a decimal number.
    EXPECT_THAT(observer.errorFiles[0], ::testing::MatchesRegex("ftp\\\\FTPClient:[0-9]+"));
}

TEST(FtpReplies, AMultiLineReplyEndsOnlyWithItsOwnNumber) {
    ftptest::ScriptedFtpServer server([](ftptest::ScriptedPeer& peer) {
        peer.Send("220 Ready\r\n");
        peer.ReadLine();
        // All in one read; the 220 line and the 2301 line are text, not the end.
        peer.Send("230-Welcome\r\n220 not the end\r\n2301 nor this\r\n230-More\r\n230 Done\r\n");
        // Reads CWD.
        peer.ReadLine();
        peer.Send("250 Ok\r\n");
        // Reads the client's QUIT.
        peer.ReadLine();
    });
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    // The whole multi-line reply is one event, with its lines joined by CR LF and no trailing CR
    // LF. "220 not the end" has another code, and "2301" has a digit where the space should be, so
    // neither ends it.
    EXPECT_THAT(observer.Events(),
                ElementsAre("reply 220 Ready", "command USER anonymous",
                            "reply 230-Welcome\r\n220 not the end\r\n2301 nor this\r\n230-More\r\n230 Done",
                            "command CWD /", "reply 250 Ok"));
}

TEST(FtpReplies, TwoRepliesInOneReadAreTakenOneAfterTheOther) {
    ftptest::ScriptedFtpServer server([](ftptest::ScriptedPeer& peer) {
        peer.Send("220 Ready\r\n");
        peer.ReadLine();
        // Both replies go out in one send. The client takes 331 as the answer to USER and keeps
        // 230 for the PASS it then sends.
        peer.Send("331 Password please\r\n230 Already in\r\n");
        peer.ReadLine();  // PASS: its reply is already queued on the client side
        peer.ReadLine();  // CWD
        peer.Send("250 Ok\r\n");
        peer.ReadLine();
    });
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    // Outline holds only the reply codes, so this checks the order of replies and commands, not
    // their text.
    EXPECT_THAT(observer.Outline(), ElementsAre("reply 220", "command USER anonymous", "reply 331",
                                                "command PASS player@zentrel.com", "reply 230", "command CWD /",
                                                "reply 250"));
}

TEST(FtpReplies, AReplyLineSplitAcrossReadsIsJoinedAgain) {
    // The server sends the next piece only after the client's receive has returned, so every
    // piece arrives in a read of its own.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts the receives the client has finished. The script waits on this count before each
    // further piece, so no two pieces can land in the same read.
    int receives = 0;
    auto waitForReceives = [&](int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after 20 seconds and returns false. The script then ends early instead of
        // hanging the test.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return receives >= count; });
    };
    ftptest::ScriptedFtpServer server([&](ftptest::ScriptedPeer& peer) {
        peer.Send("22");
        // The first receive has returned with "22", so "0 Ready" cannot be merged into it.
        if (!waitForReceives(1)) return;
        peer.Send("0 Ready\r\n");
        peer.ReadLine();
        peer.Send("33");
        if (!waitForReceives(3)) return;
        // The CR ends this piece and the LF follows alone, so the line end itself is split across
        // two reads.
        peer.Send("1 Password please\r");
        if (!waitForReceives(4)) return;
        peer.Send("\n");
        peer.ReadLine();
        // The end of the first 230 line and the start of the next code share one piece.
        peer.Send("230-Welcome\r\n23");
        if (!waitForReceives(6)) return;
        peer.Send("0 Done\r\n");
        peer.ReadLine();
        peer.Send("250 Ok\r\n");
        peer.ReadLine();
    });
    // The hook runs as the client receives while the script waits in another thread, which is why
    // the counter is guarded by the mutex and condition variable.
    auto socket = std::make_unique<ftptest::ObservedSocket>();
    socket->afterReceive = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++receives;
        changed.notify_all();
    };
    // The client takes ownership of the socket, so the hook must be set before the move.
    CFTPClient client(std::move(socket));
    ftptest::RecordingObserver observer;
    client.AttachObserver(&observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(client, server.port()));
    // Every split reply comes out whole, exactly as if it had arrived in a single read.
    EXPECT_THAT(observer.Events(),
                ElementsAre("reply 220 Ready", "command USER anonymous", "reply 331 Password please",
                            "command PASS player@zentrel.com", "reply 230-Welcome\r\n230 Done", "command CWD /",
                            "reply 250 Ok"));
    // The greeting (2 pieces), the 331 (3) and the 230 (2) make seven pieces, each needing its own
    // receive.
    EXPECT_GE(receives, 7);
}

struct MalformedCase {
    const char* name;
    std::string bytes;  // sent as the greeting, then the server closes
    // Passed to MakeClient as its third argument; small values make the long inputs fill it many
    // times over.
    unsigned bufferSize;
    std::vector<std::string> errors;
};

TEST(FtpReplies, MalformedGreetingsFailTheLogonCleanly) {
    // 11 bytes of start plus 120000 lines of 10 bytes gives 1,200,011 bytes of a multi-line reply
    // that never ends.
    std::string huge = "220-start\r\n";
    for (int i = 0; i < 120000; ++i) huge += "220-line\r\n";
    // Only the endless multi-line reply reports an error. The other cases fail silently once the
    // server has closed.
    const MalformedCase cases[] = {
        {"unfinished code", "22", 102400, {}},
        {"long line without line feed", std::string(200000, 'x'), 16, {}},
        {"endless multi-line reply", huge, 102400, {"Reply too long."}},
        {"blank lines", "\r\n\r\n\r\n", 102400, {}},
        {"multi-line cut short", "220-start\r\n220-more\r\n", 102400, {}},
        {"zero bytes only", std::string(5000, '\0'), 64, {}},
        {"lone line feeds", "\n\n\n220", 102400, {}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The script sends the bytes and returns, so the client reads them followed by end of
        // stream.
        ftptest::ScriptedFtpServer server([&](ftptest::ScriptedPeer& peer) { peer.Send(c.bytes); });
        ftptest::RecordingObserver observer;
        auto client = ftptest::MakeClient(observer, 10, c.bufferSize);
        EXPECT_FALSE(ftptest::LoginAnonymously(*client, server.port()));
        EXPECT_EQ(observer.Errors(), c.errors);
        // No USER or any other command follows a malformed greeting.
        EXPECT_TRUE(observer.Commands().empty());
    }
}

TEST(FtpReplies, ZeroBytesInsideAReplyAreDropped) {
    ftptest::ScriptedFtpServer server(Dialogue({{"USER anonymous", "230 In"}, {"CWD /", "250 Ok"}},
                                               std::string("220 Hel\0lo", 10)));
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    EXPECT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    EXPECT_EQ(observer.Events().at(0), "reply 220 Hello");
}

TEST(FtpReplies, ASilentServerTimesOutAfterTheDefaultTenSeconds) {
    // Keeps the connection open and sends nothing until the server is stopped.
    ftptest::ScriptedFtpServer server([](ftptest::ScriptedPeer& peer) { peer.WaitForStop(); });
    auto client = ftptest::MakeClient();  // the default time-out
    ftptest::RecordingObserver observer;
    client->AttachObserver(&observer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ftptest::LoginAnonymously(*client, server.port()));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(observer.Errors(), ElementsAre("Receive timeout error"));
    EXPECT_FALSE(client->IsConnected());  // the control connection is given up
    // Allows for timer slack below the ten seconds, with an upper bound that catches a client that
    // never gives up.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST(FtpReplies, AServerThatKeepsTricklingIsCutOffAtTheTimeOut) {
    // Each piece comes well within the time-out of one read, but the reply never completes.
    const struct {
        const char* name;
        std::string start;
        std::string piece;
    } cases[] = {
        {"multi-line reply that never ends", "220-Welcome\r\n", "220-still talking\r\n"},
        {"line that never ends", "220 Wel", "l"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> pieces{0};
        ftptest::ScriptedFtpServer server([&](ftptest::ScriptedPeer& peer) {
            // A failed Send means the client is gone, and the script ends.
            if (!peer.Send(c.start)) return;
            // Until the client gives up, but no longer than the test may take.
            for (int i = 0; i < 150; ++i) {
                // 200 * 1000 * 1000 nanoseconds is 200 ms.
                struct timespec pause{0, 200 * 1000 * 1000};
                nanosleep(&pause, nullptr);
                if (!peer.Send(c.piece)) return;
                ++pieces;
            }
        });
        ftptest::RecordingObserver observer;
        // The second argument is 1 here, against 10 in the malformed-greeting test.
        auto client = ftptest::MakeClient(observer, 1);
        EXPECT_FALSE(ftptest::LoginAnonymously(*client, server.port()));
        EXPECT_THAT(observer.Errors(), ElementsAre("Receive timeout error"));
        EXPECT_FALSE(client->IsConnected());
        // The greeting never completes, so no USER is sent.
        EXPECT_TRUE(observer.Commands().empty());
        // The client is destroyed before server.Received() is called, and pieces is read only
        // after that call.
        client.reset();
        server.Received();
        EXPECT_LT(pieces.load(), 150);  // the client left while the server was still talking
    }
}

// Logs on with USER only, then runs the rest of the script.
ftptest::ScriptedFtpServer::Script AfterLogon(std::function<void(ftptest::ScriptedPeer&)> rest) {
    // USER is answered at once with 230, so this logon sends no PASS before CWD.
    return [rest = std::move(rest)](ftptest::ScriptedPeer& peer) {
        peer.Send("220 Ready\r\n");
        peer.Expect("USER");
        peer.Send("230 In\r\n");
        peer.Expect("CWD");
        peer.Send("250 Ok\r\n");
        rest(peer);
    };
}

TEST(FtpCommands, SizeRestAndAbortReplies) {
    ftptest::ScriptedFtpServer server(AfterLogon([](ftptest::ScriptedPeer& peer) {
        // Each reply pairs with a row of sizes below. A missing or non-numeric size gives 0, and
        // 99999999999999 is clamped to INT32_MAX. A 550 gives 1, and the unexpected 331 gives -1.
        for (const char* reply : {"213 1234", "550 No such file", "213", "213 abc", "213 99999999999999", "331 What"}) {
            peer.Expect("SIZE");
            peer.Send(std::string(reply) + "\r\n");
        }
        // Paired with SetRestartOffset(0), (5) and (7): 350 accepts, 501 refuses, and 200 is not a
        // reply REST expects.
        for (const char* reply : {"350 Restarting", "501 Bad marker", "200 Odd"}) {
            peer.Expect("REST");
            peer.Send(std::string(reply) + "\r\n");
        }
        // Only three TYPE lines reach the server. Expect returns the line it read, and a mismatch
        // ends the script.
        for (const char* type : {"TYPE A N", "TYPE L 8", "TYPE I"}) {
            if (peer.Expect(type) != type) return;
            peer.Send(std::string(type) == "TYPE L 8" ? "504 Not supported\r\n" : "200 Ok\r\n");
        }
        // 5001 splits as 19 * 256 + 137, so the port's high and low bytes follow the four address
        // numbers.
        peer.Expect("PORT 10,0,0,5,19,137");
        peer.Send("200 Port ok\r\n");
        peer.Expect("ABOR");
        // Both replies go out in one send; the client must take both for this ABOR.
        peer.Send("426 Transfer aborted\r\n226 Abort done\r\n");
        peer.Expect("ABOR");
        peer.Send("225 Nothing to abort\r\n");
        peer.Expect("QUIT");
        peer.Send("221 Bye\r\n");
    }));
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    const struct {
        int result;
        std::int32_t size;
    } sizes[] = {{0, 1234}, {1, 0}, {0, 0}, {0, 0}, {0, INT32_MAX}, {-1, 0}};
    for (const auto& expected : sizes) {
        // -7 shows that every call writes size, even when it fails.
        std::int32_t size = -7;
        EXPECT_EQ(client->GetFileSize(L"patch.zip", size), expected.result);
        EXPECT_EQ(size, expected.size);
    }
    EXPECT_EQ(client->SetRestartOffset(0), 0);
    EXPECT_EQ(client->SetRestartOffset(5), 1);
    // Across these calls, 0 means the expected reply, 1 a refusal, and -1 a reply the command does
    // not expect.
    EXPECT_EQ(client->SetRestartOffset(7), -1);
    using nsFTP::CTransferType;
    EXPECT_EQ(client->SetTransferType(CTransferType(CTransferType::tyASCII, CTransferType::tfNonPrint)), 0);
    EXPECT_EQ(client->SetTransferType(CTransferType(CTransferType::tyASCII, CTransferType::tfNonPrint)), 0);  // known
    EXPECT_EQ(client->SetTransferType(CTransferType(CTransferType::tyLocalByte), 8), 1);
    EXPECT_EQ(client->SetTransferType(CTransferType(CTransferType::tyImage)), 0);  // sent: the refusal forgot the type
    EXPECT_EQ(client->SetTransferType(CTransferType(CTransferType::tyImage)), 0);  // not sent again
    EXPECT_EQ(client->SendPort(L"10.0.0.5", 5001), 0);
    EXPECT_EQ(client->Abort(), 0);  // 426 for the transfer, then 226 for the abort
    EXPECT_EQ(client->Abort(), 0);  // the 226 was not left over for this one
    EXPECT_EQ(client->Logout(), 0);
    EXPECT_FALSE(client->IsConnected());
    const auto events = observer.Events();
    // Only the accepted REST 0 raises the event; the refused and unexpected offsets do not.
    EXPECT_EQ(std::count(events.begin(), events.end(), "restart accepted 0"), 1);
    const auto received = server.Received();
    EXPECT_THAT(received, ::testing::Contains("REST 0"));
    EXPECT_EQ(std::count(received.begin(), received.end(), "TYPE I"), 1);
    EXPECT_EQ(std::count(received.begin(), received.end(), "TYPE A N"), 1);
    // No received line may start with UNEXPECTED.
    EXPECT_THAT(received, ::testing::Not(::testing::Contains(::testing::StartsWith("UNEXPECTED"))));
}

TEST(FtpCommands, ALineBreakInAnArgumentIsNeverSent) {
    ftptest::ScriptedFtpServer server(AfterLogon([](ftptest::ScriptedPeer& peer) {
        peer.Expect("NOOP");
        peer.Send("200 Ok\r\n");
        peer.ReadLine();
    }));
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    // The embedded CR LF would make the server read a second command, so the call fails before
    // anything is sent.
    EXPECT_EQ(client->ChangeDirectory(L"patches\r\nDELE Launcher.exe"), -1);
    // The wstring of length 3 keeps the embedded zero character that a plain literal would cut
    // off.
    EXPECT_EQ(client->ChangeDirectory(std::wstring(L"a\0b", 3)), -1);
    // Refusing the argument leaves the control connection in use.
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->SendCommand(CCommand::cmdNOOP));
    client.reset();
    // Neither CWD argument reached the server.
    EXPECT_THAT(server.Received(), ElementsAre("USER anonymous", "CWD /", "NOOP", "QUIT"));
    // One error for each refused argument.
    EXPECT_EQ(observer.Errors().size(), 2u);
}

TEST(FtpDataTransfers, UnparsablePassiveRepliesOpenNoDataConnection) {
    // The replies are, in turn: spaces between the numbers, no parentheses, five numbers instead
    // of six, no text at all, the wrong code, and a refusal.
    const char* replies[] = {
        "227 Entering Passive Mode (127, 0, 0, 1, 4, 1).",
        "227 Entering Passive Mode 127,0,0,1,4,1",
        "227 Entering Passive Mode (127,0,0,1,4).",
        "227",
        "150 Not a passive reply (127,0,0,1,4,1)",
        "425 Cannot open passive connection",
    };
    testsupport::TempDir folder;
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
            peer.Expect("TYPE I");
            peer.Send("200 Binary\r\n");
            peer.Expect("SIZE");
            peer.Send("213 10\r\n");
            peer.Expect("PASV");
            peer.Send(std::string(reply) + "\r\n");
            // The next line the script takes is the logout.
            peer.ReadLine();
        }));
        ftptest::RecordingObserver observer;
        {
            auto client = ftptest::MakeClient();
            client->AttachObserver(&observer);
            ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
            EXPECT_FALSE(client->DownloadFile(L"patch.zip", nsFTP::Widen(folder / "patch.zip")));
        }
        const auto received = server.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), "QUIT");  // no RETR, nothing after the PASV reply but the logout
        const auto outline = observer.Outline();
        // The finished event still comes exactly once, with the size 10 taken from the SIZE reply.
        EXPECT_EQ(std::count(outline.begin(), outline.end(), "download finished patch.zip " + folder / "patch.zip" + " 10"),
                  1);
    }
}

TEST(FtpDataTransfers, ASilentDataConnectionTimesOut) {
    ftptest::DataListener data;
    int dataFd = -1;
    ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
        peer.Expect("TYPE I");
        peer.Send("200 Binary\r\n");
        peer.Expect("SIZE");
        peer.Send("213 10\r\n");
        peer.Expect("PASV");
        peer.Send(data.PassiveReply());
        // The data connection is accepted before RETR is read, so the client connects as soon as
        // it has parsed the PASV reply.
        dataFd = data.Accept();
        peer.Expect("RETR");
        peer.Send("150 Here it comes\r\n");
        peer.ReadLine();  // nothing is sent on the data connection
        if (dataFd >= 0) ::close(dataFd);
    }));
    testsupport::TempDir folder;
    ftptest::RecordingObserver observer;
    std::vector<std::string> outline;
    {
        // One-second time-out, so the silent data connection fails quickly.
        auto client = ftptest::MakeClient(1);
        client->AttachObserver(&observer);
        ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
        EXPECT_FALSE(client->DownloadFile(L"patch.zip", nsFTP::Widen(folder / "patch.zip")));
        // Taken inside the scope, so the events of the destructor's logout are not part of it.
        outline = observer.Outline();
    }
    EXPECT_THAT(observer.Errors(), ElementsAre("Receive timeout error"));
    ASSERT_GE(outline.size(), 2u);
    // The time-out is reported before the download's finished event.
    EXPECT_EQ(outline[outline.size() - 2], "error Receive timeout error");
    EXPECT_EQ(outline.back(), "download finished patch.zip " + folder / "patch.zip" + " 10");
    EXPECT_EQ(server.Received().back(), "QUIT");
}

TEST(FtpDataTransfers, AnAbortFromAnotherThreadWakesADownloadWaitingForData) {
    // The server sends one piece and then keeps the data connection open and silent: without being
    // woken, the client would wait out its whole time-out for the next piece.
    ftptest::DataListener data;
    // Written by the script and read by the test only after server.Received().
    bool resetBeforeAbor = false;
    ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
        peer.Expect("TYPE I");
        peer.Send("200 Binary\r\n");
        peer.Expect("SIZE");
        peer.Send("213 100000\r\n");
        peer.Expect("PASV");
        peer.Send(data.PassiveReply());
        const int dataFd = data.Accept();
        peer.Expect("RETR");
        peer.Send("150 Here it comes\r\n");
        const std::string piece(1000, 'p');
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
        if (dataFd >= 0) ::send(dataFd, piece.data(), piece.size(), MSG_NOSIGNAL);
        peer.Expect("ABOR");
        // The client broke the data connection off before it sent ABOR (the reset may still be on
        // its way through the loopback, hence the short wait).
        pollfd entry{dataFd, POLLIN, 0};
        char byte = 0;
        errno = 0;
        // errno is cleared first, so only this recv's failure counts. poll waits up to 2000 ms for
        // the reset, and the nonblocking recv must then fail with ECONNRESET.
        resetBeforeAbor = dataFd >= 0 && ::poll(&entry, 1, 2000) == 1 &&
                          ::recv(dataFd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
        peer.Send("426 Transfer aborted\r\n226 Abort done\r\n");
        // A SIZE after the abort shows that the control connection is still usable.
        peer.Expect("SIZE");
        peer.Send("213 100000\r\n");
        peer.Expect("QUIT");
        peer.Send("221 Bye\r\n");
        if (dataFd >= 0) ::close(dataFd);
    }));
    testsupport::TempDir folder;
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);  // the launcher's 10-second time-out
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    std::promise<void> pieceSeen;
    // Fires once the first data has reached the observer, so the Abort below comes while the
    // download is mid-transfer.
    observer.onData = [&] { pieceSeen.set_value(); };
    const std::wstring local = nsFTP::Widen(folder / "patch.zip");
    auto download = std::async(std::launch::async, [&] { return client->DownloadFile(L"patch.zip", local); });
    ASSERT_EQ(pieceSeen.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Give the download time to go back to waiting for the next piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    // Called from the test thread while the download thread waits on the silent data connection.
    EXPECT_EQ(client->Abort(), 0);
    EXPECT_FALSE(download.get());
    // Well under the ten-second time-out, so the download was woken rather than timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THAT(observer.Errors(), ::testing::IsEmpty());
    // The 1000 bytes received before the abort are kept in the file.
    EXPECT_EQ(testsupport::ReadFile(folder / "patch.zip"), std::string(1000, 'p'));
    const auto outline = observer.Outline();
    const auto abor = std::find(outline.begin(), outline.end(), "command ABOR");
    ASSERT_NE(abor, outline.end());
    // The two entries before ABOR are the data event and the receive finished event. The finished
    // event reports 100000, the size from SIZE, not the bytes actually received.
    EXPECT_THAT(std::vector<std::string>(abor - 2, outline.end()),
                ElementsAre("data", "receive finished 1000", "command ABOR", "reply 426", "reply 226",
                            "download finished patch.zip " + folder / "patch.zip" + " 100000"));
    std::int32_t size = 0;
    EXPECT_EQ(client->GetFileSize(L"patch.zip", size), 0);
    EXPECT_EQ(size, 100000);
    EXPECT_EQ(client->Logout(), 0);
    server.Received();
    EXPECT_TRUE(resetBeforeAbor);
}

TEST(FtpDataTransfers, ADownloadStartedWhileAnotherThreadsAbortWaitsForItsReplyIsRefused) {
    // The server holds its reply to ABOR until the test has tried to start a download meanwhile.
    std::promise<void> aborArrived;
    std::promise<void> downloadTried;
    ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
        peer.Expect("ABOR");
        aborArrived.set_value();
        // Holds the ABOR reply for at most 5 seconds, so the test cannot hang if the download
        // never returns.
        downloadTried.get_future().wait_for(std::chrono::seconds(5));
        peer.Send("225 No transfer to abort\r\n");
        peer.Expect("QUIT");
        peer.Send("221 Bye\r\n");
    }));
    testsupport::TempDir folder;
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer, 3);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    // Abort runs on its own thread and blocks until the 225 arrives.
    auto abort = std::async(std::launch::async, [&] { return client->Abort(); });
    ASSERT_EQ(aborArrived.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto download = std::async(std::launch::async,
                               [&] { return client->DownloadFile(L"patch.zip", nsFTP::Widen(folder / "patch.zip")); });
    // The download must return within one second while the ABOR reply is still held back.
    const bool returnedAtOnce = download.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    // Releases the server's reply to ABOR only after the download has been judged.
    downloadTried.set_value();
    EXPECT_TRUE(returnedAtOnce);
    EXPECT_FALSE(download.get());
    EXPECT_EQ(abort.get(), 0);
    EXPECT_EQ(client->Logout(), 0);
    // Nothing of the download reached the server, and the file was not touched.
    EXPECT_THAT(server.Received(), ElementsAre("USER anonymous", ::testing::StartsWith("CWD"), "ABOR", "QUIT"));
    // The refused download did not even create the file.
    EXPECT_FALSE(testsupport::FileExists(folder / "patch.zip"));
}

TEST(FtpDataTransfers, TheClosingReplyDecidesAndThePassiveAddressIsNotFollowed) {
    const struct {
        const char* name;
        const char* passiveAddress;  // as written in the PASV reply
        const char* closingReply;    // nullptr: the server closes the control connection instead
        bool downloaded;
    } cases[] = {
        {"complete", "127,0,0,1", "226 Transfer complete", true},
        // The data connection goes to the control connection's server, never elsewhere.
        {"other address in PASV", "10,255,255,1", "226 Transfer complete", true},
        {"refused", "127,0,0,1", "451 Local error in processing", false},
        {"missing", "127,0,0,1", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::DataListener data;
        ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
            peer.Expect("TYPE I");
            peer.Send("200 Binary\r\n");
            peer.Expect("SIZE");
            peer.Send("213 5\r\n");
            peer.Expect("PASV");
            // The port is split into high and low bytes; for example, 1025 becomes 4,1. The
            // address part comes from the case, not from the listener.
            peer.Send("227 Entering Passive Mode (" + std::string(c.passiveAddress) + "," +
                      std::to_string(data.port() >> 8) + "," + std::to_string(data.port() & 255) + ").\r\n");
            const int dataFd = data.Accept();
            peer.Expect("RETR");
            peer.Send("150 Here it comes\r\n");
            // Five bytes and then close; the close marks the end of the data.
            if (dataFd >= 0) {
                ::send(dataFd, "hello", 5, MSG_NOSIGNAL);
                ::close(dataFd);
            }
            // With no closing reply, the script returns without reading the QUIT.
            if (!c.closingReply) return;
            peer.Send(std::string(c.closingReply) + "\r\n");
            peer.ReadLine();
        }));
        testsupport::TempDir folder;
        ftptest::RecordingObserver observer;
        auto client = ftptest::MakeClient(observer);
        ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
        // Only the closing reply decides the result. The file holds "hello" in every case, even
        // when the download is reported as failed.
        EXPECT_EQ(client->DownloadFile(L"patch.zip", nsFTP::Widen(folder / "patch.zip")), c.downloaded);
        EXPECT_EQ(testsupport::ReadFile(folder / "patch.zip"), "hello");
        const auto outline = observer.Outline();
        EXPECT_THAT(outline, ::testing::Contains("receive finished 5"));
        // The finished event is the last one, reporting the 5 from the SIZE reply.
        EXPECT_EQ(outline.back(), "download finished patch.zip " + folder / "patch.zip" + " 5");
        EXPECT_TRUE(observer.Errors().empty());
    }
}

TEST(FtpDataTransfers, AnActiveDataConnectionFromAnotherAddressIsRefused) {
    ftptest::ScriptedFtpServer server(AfterLogon([&](ftptest::ScriptedPeer& peer) {
        peer.Expect("TYPE I");
        peer.Send("200 Binary\r\n");
        peer.Expect("SIZE");
        peer.Send("213 5\r\n");
        // Expect matches this prefix and returns the whole line, including the port numbers the
        // client chose.
        const std::string port = peer.Expect("PORT 127,0,0,1,");
        peer.Send("200 Port ok\r\n");
        peer.Expect("RETR");
        peer.Send("150 Here it comes\r\n");
        // Connect from 127.0.0.2, which is not the server the client talks to.
        int high = 0, low = 0;
        // The port is high * 256 + low. Without both numbers, the script gives up.
        if (std::sscanf(port.c_str(), "PORT 127,0,0,1,%d,%d", &high, &low) != 2) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source = ftptest::LoopbackAddress();
        source.sin_addr.s_addr = htonl(0x7F000002);
        sockaddr_in target = ftptest::LoopbackAddress(high * 256 + low);
        // Binding to the other source address comes before connect, so the client sees a peer
        // address that differs from the server's.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0)
            ::send(fd, "bogus", 5, MSG_NOSIGNAL);
        // Keeps the socket open until the client's next command, so the refusal cannot be caused
        // by a closed socket.
        peer.ReadLine();
        ::close(fd);
    }));
    testsupport::TempDir folder;
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    ASSERT_TRUE(ftptest::LoginAnonymously(*client, server.port()));
    // With false as the last argument, the client sends PORT instead of PASV, as the script
    // expects.
    EXPECT_FALSE(client->DownloadFile(L"patch.zip", nsFTP::Widen(folder / "patch.zip"), nsFTP::CTransferType(),
                                      false));
    EXPECT_THAT(observer.Errors(), ElementsAre("Data connection refused: it does not come from the server."));
    // The file exists but is empty; none of the bytes from the foreign connection were written.
    EXPECT_EQ(testsupport::ReadFile(folder / "patch.zip"), "");
}

}  // namespace
