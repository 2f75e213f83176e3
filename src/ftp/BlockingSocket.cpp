#include "ftp/BlockingSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace nsSocket {

namespace {

// Waits for the events on one descriptor, at most the given seconds. Returns what poll returned,
// retrying with the time left when a signal interrupts the wait. poll, unlike select, has no
// limit on descriptor numbers and so can never write outside a descriptor set.
int WaitFor(SocketHandle handle, short events, unsigned seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{handle, events, 0};
        const int result = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

CBlockingSocket::~CBlockingSocket() {
    Discard();
}

std::unique_ptr<IBlockingSocket> CBlockingSocket::NewSocket() const {
    return std::make_unique<CBlockingSocket>();
}

void CBlockingSocket::Create(int type) {
    handle_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (handle_ == kInvalidSocket) throw CBlockingSocketException(L"Create");
}

void CBlockingSocket::Connect(const sockaddr_in& address) {
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)) != 0)
        throw CBlockingSocketException(L"Connect");
}

void CBlockingSocket::Bind(const sockaddr_in& address) {
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)) != 0)
        throw CBlockingSocketException(L"Bind");
}

void CBlockingSocket::Listen() {
    if (::listen(handle_, 5) != 0) throw CBlockingSocketException(L"Listen");
}

void CBlockingSocket::Discard() noexcept {
    if (handle_ != kInvalidSocket) ::close(handle_);
    handle_ = kInvalidSocket;
}

bool CBlockingSocket::Accept(IBlockingSocket& other, sockaddr_in& peer) {
    auto* target = dynamic_cast<CBlockingSocket*>(&other);
    if (target == nullptr) throw CBlockingSocketException(L"Accept", EINVAL);
    socklen_t length = sizeof(sockaddr_in);
    const SocketHandle accepted =
        ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    const int error = errno;
    target->Discard();
    target->handle_ = accepted;
    if (accepted != kInvalidSocket) return true;
    if (error == EINTR) return false;
    throw CBlockingSocketException(L"Accept", error);
}

void CBlockingSocket::Close() {
    if (handle_ == kInvalidSocket) return;
    const int result = ::close(handle_);
    const int error = errno;
    // Linux releases the descriptor even when close reports a failure; keeping the number would
    // let a later Discard close whatever descriptor reuses it.
    handle_ = kInvalidSocket;
    if (result != 0 && error != EINTR) throw CBlockingSocketException(L"Close", error);
}

int CBlockingSocket::Send(const char* data, int length, unsigned seconds) {
    int total = 0;
    do {
        if (WaitFor(handle_, POLLOUT, seconds) == 0) throw CBlockingSocketException(L"Send timeout", 0);
        // MSG_NOSIGNAL: a peer that went away is a "Send" error, not a process-ending SIGPIPE.
        const ssize_t sent = ::send(handle_, data + total, static_cast<size_t>(length - total), MSG_NOSIGNAL);
        if (sent < 0) throw CBlockingSocketException(L"Send");
        total += static_cast<int>(sent);
    } while (total < length);
    return total;
}

int CBlockingSocket::Receive(char* buffer, int size, unsigned seconds) {
    if (WaitFor(handle_, POLLIN, seconds) == 0) throw CBlockingSocketException(L"Receive timeout", 0);
    const ssize_t received = ::recv(handle_, buffer, static_cast<size_t>(size), 0);
    if (received < 0) throw CBlockingSocketException(L"Receive");
    return static_cast<int>(received);
}

void CBlockingSocket::GetPeerName(sockaddr_in& address) const {
    socklen_t length = sizeof(sockaddr_in);
    if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw CBlockingSocketException(L"GetPeerName");
}

void CBlockingSocket::GetSockName(sockaddr_in& address) const {
    socklen_t length = sizeof(sockaddr_in);
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw CBlockingSocketException(L"GetSockName");
}

bool CBlockingSocket::IsReadable() const {
    pollfd entry{handle_, POLLIN, 0};
    const int result = ::poll(&entry, 1, 0);
    if (result < 0) throw CBlockingSocketException(L"Socket Error");
    return result == 1 && (entry.revents & POLLIN) != 0;
}

bool CBlockingSocket::WaitReadable(unsigned seconds) const {
    const int result = WaitFor(handle_, POLLIN, seconds);
    if (result < 0) throw CBlockingSocketException(L"Socket Error");
    return result > 0;
}

void CBlockingSocket::Interrupt() noexcept {
    if (handle_ == kInvalidSocket) return;
    // Closing with a zero linger time sends a reset: a peer still sending learns at once that its
    // transfer broke, and one receiving cannot take the cut data for a complete file.
    const linger reset{1, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    // Shutting down only the receiving side wakes a waiting receive without telling the peer
    // anything yet; and unlike close it leaves the descriptor number taken, so a thread still
    // waiting on it can never end up waiting on some other file that reused the number.
    ::shutdown(handle_, SHUT_RD);
}

sockaddr_in CBlockingSocket::GetHostByName(const std::string& name, std::uint16_t port) const {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        const int code = result == EAI_SYSTEM ? errno : result;
        if (found) ::freeaddrinfo(found);
        throw CBlockingSocketException(L"GetHostByName", code);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

std::string CBlockingSocket::GetHostByAddr(const sockaddr_in& address) const {
    sockaddr_in lookup{};
    lookup.sin_family = AF_INET;
    lookup.sin_addr = address.sin_addr;
    char host[NI_MAXHOST] = {};
    const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&lookup), sizeof(sockaddr_in), host,
                                     sizeof(host), nullptr, 0, NI_NAMEREQD);
    if (result != 0) throw CBlockingSocketException(L"GetHostByAddr", result == EAI_SYSTEM ? errno : result);
    return host;
}

std::unique_ptr<IBlockingSocket> MakeBlockingSocket() {
    return std::make_unique<CBlockingSocket>();
}

}  // namespace nsSocket
