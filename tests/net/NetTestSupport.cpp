/*
 * Implements the test helpers. An io_context is kept running on several threads by a work guard,
 * and a blocking loopback peer limits each wait to a poll of at most 20 seconds. A session turns
 * each notification into a text event, appended under a mutex and announced on a condition
 * variable, so test threads can wait while handlers run on the loop's threads. ServerFrame and Hex
 * build inputs and expected outputs in the formats the recorded events use.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "net/UpdateMessages.h"

namespace nettest {

namespace {
constexpr int kPollMs = 20000;

// True only when poll reports the socket readable within kPollMs. A time-out or error gives false,
// which ends the caller's wait instead of blocking a test forever.
bool WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kPollMs) == 1;
}
}  // namespace

TestLoop::TestLoop(int threads) : guard_(boost::asio::make_work_guard(loop_)) {
    for (int i = 0; i < threads; ++i) threads_.create_thread([this] { loop_.run(); });
}

// Dropping the guard lets run return once idle, and stop makes it return at once even with
// handlers pending, so join_all cannot hang.
TestLoop::~TestLoop() {
    guard_.reset();
    loop_.stop();
    threads_.join_all();
}

ScriptedPeer::ScriptedPeer(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
        throw std::runtime_error("scripted peer cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    CloseConnection();
    ::close(listener_);
}

bool ScriptedPeer::Accept() {
    if (!WaitReadable(listener_)) return false;
    connection_ = ::accept(listener_, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connection_ >= 0;
}

void ScriptedPeer::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. On
        // any error the rest of the bytes is dropped silently.
        const ssize_t sent = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<std::size_t>(sent);
    }
}

Bytes ScriptedPeer::Receive(std::size_t count) {
    Bytes bytes(count);
    std::size_t done = 0;
    while (done < count && WaitReadable(connection_)) {
        const ssize_t got = ::recv(connection_, bytes.data() + done, count - done, 0);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool ScriptedPeer::SeesEndOfStream() {
    std::uint8_t byte;
    if (!WaitReadable(connection_)) return false;
    const ssize_t got = ::recv(connection_, &byte, 1, 0);
    // A reset also counts as end of stream. If data arrives instead, one byte is consumed and the
    // result is false.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

void ScriptedPeer::CloseConnection() {
    // Setting -1 makes a second call, such as the one from the destructor, do nothing.
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
}

Bytes ServerFrame(std::uint8_t opcode, const Bytes& payload) {
    Bytes body{opcode};
    body.insert(body.end(), payload.begin(), payload.end());
    return net::BuildFrame(body.data(), body.size());
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (const auto byte : bytes) {
        // Two uppercase hex digits per byte; the 4-byte buffer holds them and the terminator.
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

bool RecordingSession::HandlePacket(net::Packet& packet) {
    Record("packet " + std::to_string(packet.opcode) + " " + Hex(packet.Storage()));
    // Closing inside the handler lets a test check that later frames from the same read are not
    // delivered.
    if (closeOnFirstPacket) Close();
    return true;
}

void RecordingSession::Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
}

std::vector<std::string> RecordingSession::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSession::WaitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns whatever was recorded when kWait runs out, so callers compare the list rather than
    // rely on the wait.
    changed_.wait_for(lock, kWait, [&] { return events_.size() >= count; });
    return events_;
}

bool RecordingSession::WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
        // Any recorded event equal to text counts, not only the latest.
        for (const auto& event : events_)
            if (event == text) return true;
        return false;
    });
}

}  // namespace nettest
