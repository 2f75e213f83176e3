// The update server under misbehaving peers, as a real child process on 127.0.0.1: caps on
// connections, requests and lifetimes, accept failures, a bounded log, a stalled or vanished log
// reader, and the memory of connections that announce the largest frame. Throughout, a launcher
// must still be answered promptly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "UpdateServerTestSupport.h"

namespace {

using namespace nettest;
using testsupport::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr auto kPromptly = std::chrono::seconds(3);

// Under the address sanitizer its own bookkeeping and the quarantine of freed memory dwarf what
// the server itself holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsComparable = false;
#else
constexpr bool kResidentMemoryIsComparable = true;
#endif

// Lines the server wrote in full (each starts with its time stamp) that match `pattern`.
long FullLines(const std::string& log, const std::string& pattern) {
    const std::regex line("(^|\n)[0-9-]+ [0-9:]+ " + pattern);
    return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
}

// A pipe as the server's standard output; the test holds the reading end.
class OutputPipe {
public:
    explicit OutputPipe(int capacity = 0) {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (capacity > 0) ::fcntl(fds_[0], F_SETPIPE_SZ, capacity);
        ::fcntl(fds_[1], F_SETFD, 0);  // the server inherits the writing end
    }
    ~OutputPipe() {
        CloseWriter();
        CloseReader();
    }
    int Writer() const { return fds_[1]; }
    void CloseWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    void CloseReader() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    // Everything read so far, after reading what is there now.
    const std::string& Read() {
        char chunk[4096];
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        for (ssize_t got; (got = ::read(fds_[0], chunk, sizeof chunk)) > 0;) text_.append(chunk, static_cast<std::size_t>(got));
        return text_;
    }

private:
    int fds_[2] = {-1, -1};
    std::string text_;
};

class UpdateServerLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RaiseDescriptorLimit(); }

    // Runs up to `count` launcher dialogues from as many different hosts, one after the other,
    // until one is not answered promptly; returns how many were.
    static int DialoguesFromManyHosts(int port, int base, int count) {
        for (int i = 0; i < count; ++i)
            if (!RawClient(LoopbackHost(base, i), port).RunDialogue(kPromptly)) return i;
        return count;
    }

    TestLoop loop;
};

TEST_F(UpdateServerLimits, OneHostGetsItsShareOfConnectionsAndOthersAreStillServed) {
    ServerUnderTest server({{"Limits", "Connections", "50"},
                            {"Limits", "ConnectionsPerAddress", "5"},
                            {"Limits", "RequestsPerConnection", "2"},  // all a launcher needs
                            {"Log", "SummarySeconds", "1"}});
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();

    // One host opens many connections, each asking once and then holding on to it.
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<RawClient>("127.0.0.2", server.PortNumber()));
        ASSERT_TRUE(flood.back()->Connected()) << i;
        flood.back()->Send(VersionRequestFrame());  // fails when the server has already hung up
    }
    int answered = 0;
    int refused = 0;
    for (auto& client : flood) {
        if (client->ReceiveFrame(kPromptly))
            ++answered;
        else if (client->Ended())
            ++refused;
    }
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(refused, 55);

    // While that host holds its share, the launcher and another host are answered.
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
    RawClient other("127.0.0.3", server.PortNumber());
    EXPECT_TRUE(other.RunDialogue(kPromptly));

    // The first refusal of a window is written in full, the others are counted at its end.
    const std::string refusal = "refused: 5 connection(s) from this address are open";
    const std::string fullRefusal = "127\\.0\\.0\\.2:[0-9]+ " + std::regex_replace(refusal, std::regex("[()]"), "\\$&");
    std::string log;
    EXPECT_TRUE(WaitUntil([&] {
        log = server.Stdout();
        return FullLines(log, fullRefusal) + RepeatsInSummaries(log, "127.0.0.2", refusal) == 55;
    }, kWait)) << log;
    EXPECT_GE(FullLines(log, fullRefusal), 1);
    EXPECT_LE(FullLines(log, fullRefusal), 2);  // the refusals may fall into two windows
}

TEST_F(UpdateServerLimits, WhenAllConnectionsAreTakenANewOneWaitsForTheNextFreeOne) {
    ServerUnderTest server({{"Limits", "Connections", "20"},
                            {"Limits", "ConnectionsPerAddress", "5"},
                            {"Limits", "ConnectionSeconds", "2"}});
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();

    // Four hosts take all twenty connections and hold them.
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 20; ++i) {
        holders.push_back(std::make_unique<RawClient>(LoopbackHost(1, i / 5), server.PortNumber()));
        ASSERT_TRUE(holders.back()->Send(VersionRequestFrame())) << i;
        ASSERT_TRUE(holders.back()->ReceiveFrame(kPromptly)) << i;
    }

    // The next connection is neither answered nor refused while they hold on ...
    RawClient next(LoopbackHost(1, 10), server.PortNumber());
    ASSERT_TRUE(next.Send(VersionRequestFrame()));
    EXPECT_FALSE(next.ReceiveFrame(std::chrono::milliseconds(500)));
    EXPECT_FALSE(next.Ended());

    // ... and is answered as soon as their time is up; then so is the launcher.
    EXPECT_TRUE(next.ReceiveFrame(kWait));
    for (auto& holder : holders) EXPECT_TRUE(holder->WaitForEnd(kPromptly));
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
}

TEST_F(UpdateServerLimits, AConnectionGetsItsShareOfRequestsAndOfTime) {
    ServerUnderTest server({{"Limits", "RequestsPerConnection", "3"}, {"Limits", "ConnectionSeconds", "2"}});
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();

    // Ten requests back to back: three are answered, then the server ends the connection.
    RawClient greedy(LoopbackHost(2, 0), server.PortNumber());
    Bytes tenRequests;
    for (int i = 0; i < 10; ++i) tenRequests = Concat(tenRequests, VersionRequestFrame());
    ASSERT_TRUE(greedy.Send(tenRequests));
    int answers = 0;
    while (answers < 10 && greedy.ReceiveFrame(kPromptly)) ++answers;
    EXPECT_EQ(answers, 3);
    EXPECT_TRUE(greedy.Ended());

    // A peer that asks once and then trickles a frame a byte at a time is never idle for long,
    // but its connection ends with its life.
    RawClient trickler(LoopbackHost(2, 1), server.PortNumber());
    const auto connected = Clock::now();
    ASSERT_TRUE(trickler.Send(VersionRequestFrame()));
    ASSERT_TRUE(trickler.ReceiveFrame(kPromptly));
    const Bytes largestFrameHeader{0xAA, 0x55, 0xFF, 0x7F};
    for (int i = 0; i < 40 && trickler.Send({largestFrameHeader[i % 4]}); ++i) {
        if (trickler.WaitForEnd(std::chrono::milliseconds(200))) break;
    }
    const auto lived = Clock::now() - connected;
    EXPECT_TRUE(trickler.Ended());
    EXPECT_GE(lived, std::chrono::milliseconds(1800));
    EXPECT_LE(lived, std::chrono::seconds(5));

    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
    EXPECT_TRUE(WaitUntil([&] {
        const std::string log = server.Stdout();
        return log.find("closed: answered 3 request(s), the most allowed") != std::string::npos &&
               log.find("closed: open for 2 s, the longest allowed") != std::string::npos;
    }, kWait)) << server.Stdout();
}

TEST_F(UpdateServerLimits, AcceptFailuresAreRetriedAfterGrowingPauses) {
    ServerUnderTest server({{"Log", "SummarySeconds", "1"}});
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();
    const int pid = server.Process().pid();

    // A launcher connected before the server runs out of descriptors.
    RawClient early("127.0.0.2", server.PortNumber());
    ASSERT_TRUE(early.Send(VersionRequestFrame()));
    ASSERT_TRUE(early.ReceiveFrame(kPromptly));

    // No descriptor left for the server: every accept fails until the limit is lifted again.
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    const auto openNow = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                       std::filesystem::directory_iterator());
    rlimit exhausted = original;
    exhausted.rlim_cur = static_cast<rlim_t>(openNow);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);

    const double cpuBefore = CpuSeconds(pid);
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawClient>(LoopbackHost(6, i), server.PortNumber()));
        ASSERT_TRUE(waiting.back()->Send(VersionRequestFrame()));
    }
    // The connection it already has is still served.
    ASSERT_TRUE(early.Send(DownloadInfoRequestFrame(1535)));
    EXPECT_TRUE(early.ReceiveFrame(kPromptly));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double cpuUsed = CpuSeconds(pid) - cpuBefore;

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    // The waiting connections get in once the pause after the last failure is over (a second at most).
    for (auto& client : waiting) EXPECT_TRUE(client->ReceiveFrame(kPromptly));
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));

    // Pauses of 50 ms doubling up to a second: about eight failures in four seconds. Retrying at
    // once would burn the processor; a fixed short pause would write a line each time.
    const std::string failure = "accept failed: Too many open files";
    std::string log;
    ASSERT_TRUE(WaitUntil([&] {
        log = server.Stdout();
        return RepeatsInSummaries(log, "server", failure) > 0;
    }, kWait)) << log;
    // Written in full once a window (of a second here), the rest counted.
    EXPECT_LE(FullLines(log, failure), 6) << log;
    const long failures = FullLines(log, failure) + RepeatsInSummaries(log, "server", failure);
    EXPECT_GE(failures, 4) << log;
    EXPECT_LE(failures, 12) << log;
    EXPECT_LT(cpuUsed, 1.0);
}

TEST_F(UpdateServerLimits, TheLogFileSummarisesRepeatsAndRotatesAtItsSize) {
    ServerUnderTest server({{"Log", "File", "server.log"},
                            {"Log", "FileBytes", "8192"},
                            {"Log", "Files", "2"},
                            {"Log", "SummarySeconds", "1"}});
    const auto dir = server.Dir().path();
    auto logFiles = [&] {
        std::string text;
        for (const char* name : {"server.2.log", "server.1.log", "server.log"})
            text += testsupport::ReadFile(dir + "/" + name);
        return text;
    };
    ASSERT_TRUE(server.WaitListeningIn(logFiles)) << server.Process().Stderr();

    // One host runs dialogues back to back for two seconds; launchers are answered meanwhile.
    std::atomic<int> dialogues{0};
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (dialogues < 20000 && Clock::now() < until) {
            RawClient client("127.0.0.2", server.PortNumber());
            if (!client.RunDialogue(kPromptly)) break;
            ++dialogues;
        }
        flooding = false;
    });
    int launchers = 0;
    for (; flooding && launchers < 20; ++launchers) {
        EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.join();
    EXPECT_GT(launchers, 0);
    ASSERT_GT(dialogues, 100) << logFiles();

    // Each window writes the first request of that host in full and counts the rest, so the
    // log holds every request once, in about one line per window.
    const std::string asks = "asks for the version: 1536";
    std::string log;
    EXPECT_TRUE(WaitUntil([&] {
        log = logFiles();
        return FullLines(log, "127\\.0\\.0\\.2:[0-9]+ " + asks) + RepeatsInSummaries(log, "127.0.0.2", asks) == dialogues;
    }, kWait)) << dialogues << "\n" << log;
    EXPECT_LE(FullLines(log, "127\\.0\\.0\\.2:[0-9]+ " + asks), 5);
    EXPECT_LT(log.size(), 8192u);

    // Many hosts, one dialogue each: every first line is written, and the files rotate.
    constexpr int kHosts = 250;
    EXPECT_EQ(DialoguesFromManyHosts(server.PortNumber(), 3, kHosts), kHosts);
    const std::string lastHost = LoopbackHost(3, kHosts - 1) + ":";
    EXPECT_TRUE(WaitUntil([&] { return logFiles().find(lastHost) != std::string::npos; }, kWait));
    for (const char* name : {"server.log", "server.1.log", "server.2.log"}) {
        ASSERT_TRUE(testsupport::FileExists(dir + "/" + name)) << name;
        EXPECT_LE(std::filesystem::file_size(dir + "/" + name), 8192u) << name;
    }
    EXPECT_FALSE(testsupport::FileExists(dir + "/server.3.log"));
    EXPECT_EQ(logFiles().find("listening on"), std::string::npos) << "the oldest lines are gone";
    EXPECT_EQ(server.Stdout(), "");
}

TEST_F(UpdateServerLimits, AStalledLogReaderCostsLinesNotAnswers) {
    OutputPipe output(4096);
    ServerUnderTest server({}, output.Writer());
    output.CloseWriter();
    ASSERT_TRUE(server.WaitListeningIn([&] { return output.Read(); })) << server.Process().Stderr();

    // Nobody reads the server's output any more; four lines for each of 1300 hosts overflow
    // both the pipe and the server's queue of lines.
    constexpr int kHosts = 1300;
    EXPECT_EQ(DialoguesFromManyHosts(server.PortNumber(), 4, kHosts), kHosts);
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));

    // Read again: once the writer has caught up, the next line comes with a note of the loss.
    const std::regex dropped("([0-9]+) log line\\(s\\) dropped");
    std::smatch match;
    int next = kHosts;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string& text = output.Read();
        if (std::regex_search(text, match, dropped)) return true;
        RawClient(LoopbackHost(4, next++), server.PortNumber()).RunDialogue(kPromptly);
        return false;
    }, kWait));
    EXPECT_GT(std::stol(match[1]), 0);
    EXPECT_TRUE(server.Process().Running());
}

TEST_F(UpdateServerLimits, AStalledLogReaderDoesNotKeepTheServerFromStopping) {
    OutputPipe output(4096);
    ServerUnderTest server({}, output.Writer());
    output.CloseWriter();
    ASSERT_TRUE(server.WaitListeningIn([&] { return output.Read(); })) << server.Process().Stderr();
    EXPECT_EQ(DialoguesFromManyHosts(server.PortNumber(), 4, 200), 200);  // more lines than the pipe holds

    const auto asked = Clock::now();
    server.Process().Kill(SIGTERM);
    EXPECT_EQ(server.Process().Wait(kWait), 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(6));
}

TEST_F(UpdateServerLimits, ALogReaderThatLeavesDoesNotEndTheServer) {
    OutputPipe output;
    ServerUnderTest server({}, output.Writer());
    output.CloseWriter();
    ASSERT_TRUE(server.WaitListeningIn([&] { return output.Read(); })) << server.Process().Stderr();
    output.CloseReader();

    EXPECT_EQ(DialoguesFromManyHosts(server.PortNumber(), 5, 50), 50);
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
    EXPECT_TRUE(server.Process().Running());
    server.Process().Kill(SIGTERM);
    EXPECT_EQ(server.Process().Wait(kWait), 0);
}

TEST_F(UpdateServerLimits, ConnectionsAnnouncingTheLargestFrameCostLittleMemoryAndGiveItBack) {
    ServerUnderTest server;
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();
    const int pid = server.Process().pid();
    const int port = server.PortNumber();

    // Each announces a body of 32767 bytes, sends 30000 of them and waits.
    Bytes largeStart{0xAA, 0x55, 0xFF, 0x7F};
    largeStart.resize(4 + 30000, 0x42);
    constexpr int kConnections = 400;
    auto holdLargeFrames = [&](int base, int count) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(LoopbackHost(base, i), port));
            EXPECT_TRUE(clients.back()->Send(largeStart)) << i;
        }
        // Everything sent has been read by the server.
        EXPECT_TRUE(WaitUntil([&] { return UnreadBytesAtPort(port) == 0; }, kWait));
        return clients;
    };
    auto allClosed = [&] { return WaitUntil([&] { return OpenConnectionsAtPort(port) == 0; }, kWait); };

    holdLargeFrames(7, 50).clear();  // the event loop's own pools warmed up
    ASSERT_TRUE(allClosed());
    const long before = ResidentKiB(pid);
    auto growth = [&] { return ResidentKiB(pid) - before; };
    {
        const auto clients = holdLargeFrames(8, kConnections);
        const long holding = growth();
        EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
        if (kResidentMemoryIsComparable) {
            EXPECT_LT(holding, kConnections * 8) << "KiB for " << kConnections << " connections";
        }
    }
    ASSERT_TRUE(allClosed());
    {
        // A second round reuses what the first gave back.
        const auto clients = holdLargeFrames(9, kConnections);
        if (kResidentMemoryIsComparable) {
            EXPECT_LT(growth(), kConnections * 8) << "KiB after a second round";
        }
    }
    EXPECT_TRUE(server.Process().Running());
}

}  // namespace
