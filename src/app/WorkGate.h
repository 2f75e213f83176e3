// Counts the workflow's work in flight on other threads (session callbacks, download tasks), so that shutting
// down can turn new work away and wait, for a bounded time, until the running work has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace launcher {

class WorkGate {
public:
    // Held for the length of one piece of work; refused once the gate is closed.
    class Ticket {
    public:
        explicit Ticket(WorkGate& gate);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        explicit operator bool() const noexcept { return admitted_; }

    private:
        WorkGate& gate_;
        bool admitted_;
    };

    // Turns new work away from now on.
    void Close();
    bool Closed() const;
    // Waits up to `limit` for the running work to end; true when nothing runs any more.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    bool closed_ = false;
};

}  // namespace launcher
