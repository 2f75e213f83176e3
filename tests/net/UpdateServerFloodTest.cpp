// The operator's update server, a real child process on 127.0.0.1, under a thousand connections at once, most
// of them hostile: slow senders, garbage, peers that connect and go silent (as a vanished peer looks), and
// frames announced at the largest size and never finished. Launchers must still be answered promptly, the
// server's memory must stay bounded, and it must keep running until it is told to stop.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include "UpdateServerTestSupport.h"

namespace {

using namespace nettest;
using testsupport::WaitUntil;

constexpr auto kPromptly = std::chrono::seconds(3);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsComparable = false;
#else
constexpr bool kResidentMemoryIsComparable = true;
#endif

class UpdateServerFlood : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RaiseDescriptorLimit(); }
    TestLoop loop;
};

TEST_F(UpdateServerFlood, AThousandConnectionsMostlyHostileLeaveLaunchersAnsweredAndMemoryBounded) {
    ServerUnderTest server({{"Limits", "ConnectionsPerAddress", "8"}, {"Log", "SummarySeconds", "1"}});
    ASSERT_TRUE(server.WaitListening()) << server.Process().Stderr();
    const int pid = server.Process().pid();
    const int port = server.PortNumber();

    // Warm up the server's own pools with a few ordinary launchers.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(RawClient(LoopbackHost(40, i), port).RunDialogue(kPromptly)) << i;
    const long before = ResidentKiB(pid);

    enum class Kind { kSlow, kGarbage, kSilent, kLargestFrame, kLauncher };
    constexpr int kConnections = 1000;
    std::mt19937 random(20261215);
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<Kind> kinds;
    for (int i = 0; i < kConnections; ++i) {
        const auto kind = static_cast<Kind>(i % 5);
        // Each from an address of its own group of eight, as many hosts would.
        clients.push_back(std::make_unique<RawClient>(LoopbackHost(41 + i / 250, (i % 250) / 2), port));
        kinds.push_back(kind);
        ASSERT_TRUE(clients.back()->Connected()) << i;
        RawClient& client = *clients.back();
        switch (kind) {
            case Kind::kSlow: client.Send(Bytes{0xAA}); break;  // the rest of the frame trickles in below
            case Kind::kGarbage: {
                Bytes noise(512);
                for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
                // Some of it looks like a frame header at first.
                if (i % 2 == 0) {
                    noise[0] = 0xAA;
                    noise[1] = 0x55;
                }
                client.Send(noise);
                break;
            }
            case Kind::kSilent: break;
            case Kind::kLargestFrame: {
                Bytes start{0xAA, 0x55, 0xFF, 0x7F};
                start.resize(4 + 8000, 0x42);
                client.Send(start);
                break;
            }
            case Kind::kLauncher: client.Send(VersionRequestFrame()); break;
        }
    }

    // While they all hang on, launchers of their own and the launcher's real session are answered, and the
    // slow senders keep trickling.
    const Bytes request = VersionRequestFrame();
    std::size_t trickled = 1;
    for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (kinds[i] == Kind::kSlow && trickled < request.size()) clients[i]->Send(Bytes{request[trickled]});
        ++trickled;
        EXPECT_TRUE(RawClient(LoopbackHost(50, round), port).RunDialogue(kPromptly)) << "round " << round;
        EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly)) << "round " << round;
    }
    // The well-formed requests among the flood were answered as well, the slow ones once complete.
    int answered = 0;
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (kinds[i] == Kind::kLauncher || kinds[i] == Kind::kSlow)
            if (clients[i]->ReceiveFrame(kPromptly)) ++answered;
    EXPECT_EQ(answered, 2 * kConnections / 5);

    // The hostile ones that look like the start of a request are still held, not turned away.
    EXPECT_GE(OpenConnectionsAtPort(port), 3 * kConnections / 5);
    const long holding = ResidentKiB(pid) - before;
    std::cout << "resident memory of the server: " << before << " KiB, then " << holding << " KiB more for "
              << kConnections << " connections\n";
    if (kResidentMemoryIsComparable) {
        EXPECT_LT(holding, kConnections * 8) << "KiB for " << kConnections << " connections";
    }
    EXPECT_TRUE(server.Process().Running());

    // The garbage senders were turned away at once; the others end with their time limits or when they leave.
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return OpenConnectionsAtPort(port) == 0; }, kWait));
    EXPECT_TRUE(LauncherIsAnswered(loop, server.Port(), kPromptly));
    EXPECT_TRUE(server.Process().Running());
    const std::string log = server.Stdout();
    EXPECT_NE(log.find("not a frame"), std::string::npos) << log.substr(0, 4000);

    server.Process().Kill(SIGTERM);
    EXPECT_EQ(server.Process().Wait(kWait), 0);
}

}  // namespace
