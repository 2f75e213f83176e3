// The update server's throughput and memory: launcher dialogues a second from a few client
// threads, and the resident memory while it holds connections that announce the largest frame.
// Given a second server executable (an earlier build, say) it runs the same against that one and
// prints the two side by side with their ratio. The two take turns for three rounds and the best
// round of each counts: on a shared machine the first run of anything tends to be the slowest.
//
//   update_server_bench [seconds] [client threads] [connections held] [other server executable]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UpdateServerTestSupport.h"

namespace {

using namespace nettest;
using Clock = std::chrono::steady_clock;

struct Result {
    double dialoguesPerSecond = 0;
    double serverMicrosecondsPerDialogue = 0;  // processor time of the server, steadier on a busy machine
    long residentBefore = 0;   // KiB, idle after a warm-up
    long residentHolding = 0;  // KiB, holding the connections
};

// clientBase: the second byte of the client threads' loopback addresses, fresh for each run so
// that no run meets the TIME_WAIT sockets of an earlier one.
std::optional<Result> Measure(const std::string& executable, double seconds, int threads, int held, int clientBase) {
    const std::string cap = std::to_string(held + 16);
    ServerUnderTest server({{"Limits", "Connections", cap}, {"Limits", "ConnectionsPerAddress", cap}}, -1, executable);
    if (!server.WaitListening()) {
        std::fprintf(stderr, "%s did not start\n%s", executable.c_str(), server.Process().Stderr().c_str());
        return std::nullopt;
    }
    const int port = server.PortNumber();
    Result result;

    // Each thread is a host of its own, so that no thread runs out of local ports.
    std::atomic<long> dialogues{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    const double cpuBefore = CpuSeconds(server.Process().pid());
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            while (Clock::now() < until) {
                RawClient client(LoopbackHost(clientBase, t), port);
                if (client.RunDialogue(std::chrono::seconds(5)))
                    ++dialogues;
                else
                    ++failures;
            }
        });
    }
    for (auto& client : clients) client.join();
    result.dialoguesPerSecond =
        static_cast<double>(dialogues) / std::chrono::duration<double>(Clock::now() - start).count();
    result.serverMicrosecondsPerDialogue =
        1e6 * (CpuSeconds(server.Process().pid()) - cpuBefore) / static_cast<double>(std::max(1L, dialogues.load()));
    if (failures > 0) std::fprintf(stderr, "%ld dialogue(s) failed\n", failures.load());

    Bytes largestFrameStart{0xAA, 0x55, 0xFF, 0x7F};
    largestFrameStart.resize(4 + 30000, 0x42);
    auto holdLargeFrames = [&](int base, int count) {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<RawClient>(LoopbackHost(base, i), port));
            held.back()->Send(largestFrameStart);
        }
        testsupport::WaitUntil([&] { return UnreadBytesAtPort(port) == 0; }, std::chrono::seconds(60));
        return held;
    };
    holdLargeFrames(30, 20).clear();  // the event loop's own pools warmed up
    testsupport::WaitUntil([&] { return OpenConnectionsAtPort(port) == 0; }, std::chrono::seconds(60));
    result.residentBefore = ResidentKiB(server.Process().pid());
    const auto holding = holdLargeFrames(40, held);
    result.residentHolding = ResidentKiB(server.Process().pid());
    return result;
}

void Print(const char* name, const Result& r, int held) {
    std::printf("%-10s %7.0f dialogues/s (%.0f requests/s), %5.1f us server time each;  %6ld KiB idle, %6ld KiB holding %d: %.1f KiB each\n",
                name, r.dialoguesPerSecond, 2 * r.dialoguesPerSecond, r.serverMicrosecondsPerDialogue, r.residentBefore,
                r.residentHolding, held,
                static_cast<double>(r.residentHolding - r.residentBefore) / held);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 3;
    const int threads = argc > 2 ? std::stoi(argv[2]) : 2;
    const int held = argc > 3 ? std::stoi(argv[3]) : 1000;
    const std::string other = argc > 4 ? argv[4] : "";
    RaiseDescriptorLimit();

    constexpr int kRounds = 3;
    std::optional<Result> ours;
    std::optional<Result> theirs;
    auto keepBest = [](std::optional<Result>& best, const Result& round) {
        if (!best) best = round;
        best->dialoguesPerSecond = std::max(best->dialoguesPerSecond, round.dialoguesPerSecond);
        best->serverMicrosecondsPerDialogue = std::min(best->serverMicrosecondsPerDialogue, round.serverMicrosecondsPerDialogue);
    };
    for (int round = 0; round < (other.empty() ? 1 : kRounds); ++round) {
        const auto mine = Measure("", seconds, threads, held, 100 + 2 * round);
        if (!mine) return 1;
        keepBest(ours, *mine);
        if (other.empty()) break;
        const auto earlier = Measure(other, seconds, threads, held, 101 + 2 * round);
        if (!earlier) return 1;
        keepBest(theirs, *earlier);
    }
    Print("this build", *ours, held);
    if (!theirs) return 0;
    Print("other", *theirs, held);
    std::printf("ratio      %7.2f x dialogues/s, %.2f x server time per dialogue, %.2f x memory per held connection\n",
                ours->dialoguesPerSecond / theirs->dialoguesPerSecond,
                ours->serverMicrosecondsPerDialogue / theirs->serverMicrosecondsPerDialogue,
                static_cast<double>(ours->residentHolding - ours->residentBefore) /
                    static_cast<double>(theirs->residentHolding - theirs->residentBefore));
    return 0;
}
