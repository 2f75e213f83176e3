/*
 * A scope marks the data operation that is running and the thread that owns it, a watch registers
 * its data socket, and Request sets the stop flag and wakes the watched socket, all under one
 * mutex.
 */
#include "ftp/TransferStop.h"

namespace nsFTP {

CTransferStop::CScope::CScope(CTransferStop& stop) : stop_(stop) {
    std::lock_guard<std::mutex> lock(stop_.mutex_);
    const std::thread::id self = std::this_thread::get_id();
    // Nesting counts depth; only the owning thread can go deeper.
    entered_ = stop_.depth_ == 0 || stop_.owner_ == self;
    if (!entered_) return;
    // A request made while nothing ran was answered then; it must not stop this operation.
    if (stop_.depth_++ == 0) {
        stop_.owner_ = self;
        stop_.requested_ = false;
    }
}

CTransferStop::CScope::~CScope() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(stop_.mutex_);
    // Clearing on the last exit keeps a late request from stopping the next operation.
    if (--stop_.depth_ == 0) {
        stop_.owner_ = std::thread::id();
        stop_.requested_ = false;
    }
}

CTransferStop::CWatch::CWatch(CTransferStop& stop, nsSocket::IBlockingSocket& socket) : stop_(stop) {
    std::lock_guard<std::mutex> lock(stop_.mutex_);
    stop_.watched_ = &socket;
    // Wakes a socket opened after the stop was asked for.
    if (stop_.requested_) socket.Interrupt();
}

CTransferStop::CWatch::~CWatch() {
    std::lock_guard<std::mutex> lock(stop_.mutex_);
    stop_.watched_ = nullptr;
}

bool CTransferStop::Request() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no operation running, nothing is flagged.
    if (depth_ == 0) return false;
    requested_ = true;
    if (watched_ != nullptr) watched_->Interrupt();
    return true;
}

}  // namespace nsFTP
