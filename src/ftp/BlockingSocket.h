// Blocking IPv4 TCP sockets for the FTP client: every wait has a time-out, every failure one exception type.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/BlockingSocketException.h"

namespace nsSocket {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

class IBlockingSocket {
public:
    virtual ~IBlockingSocket() = default;

    // A new socket object with no handle; the caller owns it.
    virtual std::unique_ptr<IBlockingSocket> NewSocket() const = 0;
    virtual void Create(int type = SOCK_STREAM) = 0;
    virtual void Connect(const sockaddr_in& address) = 0;
    virtual void Bind(const sockaddr_in& address) = 0;
    virtual void Listen() = 0;
    // Closes without reporting anything; the object has no handle afterwards.
    virtual void Discard() noexcept = 0;
    // Stores the accepted connection's handle into other; false when interrupted.
    virtual bool Accept(IBlockingSocket& other, sockaddr_in& peer) = 0;
    virtual void Close() = 0;
    virtual int Send(const char* data, int length, unsigned seconds) = 0;
    // One receive of at most size bytes; 0 when the peer has closed.
    virtual int Receive(char* buffer, int size, unsigned seconds) = 0;
    virtual void GetPeerName(sockaddr_in& address) const = 0;
    virtual void GetSockName(sockaddr_in& address) const = 0;
    virtual SocketHandle GetHandle() const = 0;
    virtual bool IsReadable() const = 0;
    virtual sockaddr_in GetHostByName(const std::string& name, std::uint16_t port) const = 0;
    virtual std::string GetHostByAddr(const sockaddr_in& address) const = 0;
    // Waits until the socket is readable (or, listening, has a connection); false after the time-out.
    virtual bool WaitReadable(unsigned seconds) const = 0;
    // Gives the connection up without closing the handle: a Receive waiting on it returns 0 at once, as
    // do later ones; nothing is sent to the peer yet, and the Close that follows resets the connection,
    // so the peer sees a broken transfer rather than a finished one. The one operation that another
    // thread may call while the socket is in use; the handle must stay open until it has returned.
    virtual void Interrupt() noexcept = 0;
};

class CBlockingSocket : public IBlockingSocket {
public:
    CBlockingSocket() = default;
    ~CBlockingSocket() override;
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    std::unique_ptr<IBlockingSocket> NewSocket() const override;
    void Create(int type = SOCK_STREAM) override;
    void Connect(const sockaddr_in& address) override;
    void Bind(const sockaddr_in& address) override;
    void Listen() override;
    void Discard() noexcept override;
    bool Accept(IBlockingSocket& other, sockaddr_in& peer) override;
    void Close() override;
    int Send(const char* data, int length, unsigned seconds) override;
    int Receive(char* buffer, int size, unsigned seconds) override;
    void GetPeerName(sockaddr_in& address) const override;
    void GetSockName(sockaddr_in& address) const override;
    SocketHandle GetHandle() const override { return handle_; }
    bool IsReadable() const override;
    sockaddr_in GetHostByName(const std::string& name, std::uint16_t port) const override;
    std::string GetHostByAddr(const sockaddr_in& address) const override;
    bool WaitReadable(unsigned seconds) const override;
    void Interrupt() noexcept override;

private:
    SocketHandle handle_ = kInvalidSocket;
};

std::unique_ptr<IBlockingSocket> MakeBlockingSocket();

}  // namespace nsSocket
