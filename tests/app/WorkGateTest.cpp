// The gate that lets shutting down turn new work away and wait for the running work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/WorkGate.h"

namespace {

using namespace std::chrono_literals;
using launcher::WorkGate;

// Two tickets taken on one thread while the gate is open are both admitted. After Close, a new
// ticket tests false, and WaitIdle with no time at all still returns true, because only admitted
// tickets count as running work.
TEST(WorkGate, AdmitsWorkUntilClosedThenTurnsItAway) {
    WorkGate gate;
    {
        const WorkGate::Ticket ticket(gate);
        EXPECT_TRUE(ticket);
        const WorkGate::Ticket nested(gate);
        EXPECT_TRUE(nested);
    }
    gate.Close();
    EXPECT_TRUE(gate.Closed());
    const WorkGate::Ticket late(gate);
    EXPECT_FALSE(late);
    EXPECT_TRUE(gate.WaitIdle(0ms)) << "a refused ticket does not count as running work";
}

// The worker holds its ticket until `release` is set. Closing the gate refuses new tickets but
// does not end work already admitted.
TEST(WorkGate, WaitsForRunningWorkButOnlyAsLongAsAllowed) {
    WorkGate gate;
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::thread worker([&] {
        const WorkGate::Ticket ticket(gate);
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!entered) std::this_thread::sleep_for(1ms);
    // Close only runs once `entered` is set. Before that, the worker's ticket could be refused and
    // the first WaitIdle would return true.
    gate.Close();
    const auto start = std::chrono::steady_clock::now();
    // With the ticket still held, WaitIdle gives up and returns false, but only after the full 200
    // ms.
    EXPECT_FALSE(gate.WaitIdle(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    // The releaser sets `release` after about 50 ms. The worker then drops its ticket and WaitIdle
    // returns true well inside 20 s.
    EXPECT_TRUE(gate.WaitIdle(20s));
    worker.join();
    releaser.join();
}

}  // namespace
