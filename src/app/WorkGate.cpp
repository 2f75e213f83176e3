/*
 * Tickets count admitted work under one mutex; Close stops new admissions, and WaitIdle waits
 * until the last admitted Ticket's destructor brings the count to zero.
 */
#include "app/WorkGate.h"

namespace launcher {

WorkGate::Ticket::Ticket(WorkGate& gate) : gate_(gate) {
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    admitted_ = !gate_.closed_;
    if (admitted_) ++gate_.running_;
}

WorkGate::Ticket::~Ticket() {
    // A refused Ticket never counted itself, so it must not count down.
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    if (--gate_.running_ == 0) gate_.idle_.notify_all();
}

void WorkGate::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool WorkGate::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

bool WorkGate::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace launcher
