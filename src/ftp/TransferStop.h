// Lets any thread stop the FTP client's running data operation: whether one runs, whether a stop was
// asked for, and the data connection that a stop wakes.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "ftp/BlockingSocket.h"

namespace nsFTP {

class CTransferStop {
public:
    // Marks a data operation as running on the calling thread for the scope's lifetime. A scope
    // opened on the same thread inside a running one joins it; on another thread it is refused.
    class CScope {
    public:
        explicit CScope(CTransferStop& stop);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;
        // False when another thread's operation runs: the caller must not touch the connection.
        bool Entered() const { return entered_; }

    private:
        CTransferStop& stop_;
        bool entered_;
    };

    // Keeps a data connection where a stop request can wake it, from the opening of the scope until
    // before its handle is closed. A stop asked for earlier wakes it at once.
    class CWatch {
    public:
        CWatch(CTransferStop& stop, nsSocket::IBlockingSocket& socket);
        ~CWatch();
        CWatch(const CWatch&) = delete;
        CWatch& operator=(const CWatch&) = delete;

    private:
        CTransferStop& stop_;
    };

    // Asks the running operation to stop and interrupts its data connection; false (and nothing
    // asked) when no operation runs.
    bool Request();
    // Whether the running operation has been asked to stop; cheap enough for every chunk.
    bool Requested() const { return requested_.load(); }

private:
    // Guards the owner, the depth and the watched socket, so that a request never interrupts a
    // socket whose handle the operation's thread is closing.
    std::mutex mutex_;
    std::thread::id owner_;
    int depth_ = 0;
    std::atomic<bool> requested_{false};
    nsSocket::IBlockingSocket* watched_ = nullptr;
};

}  // namespace nsFTP
