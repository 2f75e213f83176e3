/*
 * Runs one TCP client connection. Connect resolves the host on the calling thread, then tries the
 * IPv4 endpoints in order on the strand, and each round that fails spends one retry after a delay.
 * Once connected, a single read stays armed: each completion commits into the frame reader, hands
 * complete bodies to OnReceive and re-arms. Every handler checks the shared closed_ flag, so
 * nothing continues or notifies after Close.
 */
#include "net/Session.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/LauncherLog.h"
#include "net/Framing.h"

namespace net {

// The socket and the timer take the strand as their executor.
Session::Session(boost::asio::io_context& loop, std::string host, std::string port, std::int32_t retryCount,
                 std::int32_t retryDelayMs)
    : loop_(loop),
      strand_(boost::asio::make_strand(loop)),
      socket_(strand_),
      retryTimer_(strand_),
      retryCount_(retryCount),
      retryDelayMs_(retryDelayMs),
      host_(std::move(host)),
      port_(std::move(port)) {}

Session::~Session() = default;

// No Close here, so an empty host raises no OnClosed.
void Session::Connect() {
    if (host_.empty()) {
        OnConnectFailed();
        return;
    }
    Attempt();
}

void Session::Attempt() {
    // Resolution blocks the calling thread; for a dotted address it returns at once.
    tcp::resolver resolver(loop_);
    boost::system::error_code error;
    // A resolve error leaves the endpoint list empty, and that counts as a failed attempt.
    const auto results = resolver.resolve(tcp::v4(), host_, port_, tcp::resolver::address_configured, error);
    std::vector<tcp::endpoint> endpoints;
    if (!error)
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    // Attempt runs on the caller's thread or in the timer handler, so the endpoint list is handed
    // to the strand. The captured self keeps the session alive until then.
    boost::asio::dispatch(strand_, [self = shared_from_this(), endpoints = std::move(endpoints)]() mutable {
        if (self->closed_) return;  // closed by the owner meanwhile: no more attempts, no more notifications
        self->endpoints_ = std::move(endpoints);
        if (self->endpoints_.empty())
            self->AttemptFailed();
        else
            self->ConnectTo(0);
    });
}

void Session::ConnectTo(std::size_t index) {
    boost::system::error_code ignored;
    // A socket left over from a failed endpoint is closed first, so each endpoint gets a fresh
    // connect.
    socket_.close(ignored);
    socket_.async_connect(endpoints_[index], boost::asio::bind_executor(strand_, [self = shared_from_this(), index](
                                                                                     const boost::system::error_code& error) {
                              self->HandleConnect(index, error);
                          }));
}

void Session::HandleConnect(std::size_t index, const boost::system::error_code& error) {
    // A connect that completes after Close is closed here, so it does not stay open.
    if (closed_) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        return;
    }
    if (error) {
        // With three endpoints, failures at 0 and 1 move on to the next endpoint; a failure at 2
        // ends the attempt.
        if (index + 1 < endpoints_.size())
            ConnectTo(index + 1);
        else
            AttemptFailed();
        return;
    }
    SetSocketOptions();
    OnConnected();
    StartRead();
}

void Session::AttemptFailed() {
    // retryCount_ is the number of retries left: a count of 2 allows three attempts in all. A
    // negative delay is clamped to 0.
    if (retryCount_ > 0) {
        --retryCount_;
        retryTimer_.expires_after(std::chrono::milliseconds(std::max(retryDelayMs_, 0)));
        retryTimer_.async_wait(boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code&) {
            // Close cancels the timer, and closed_ is already true by then, so no new attempt
            // starts.
            if (!self->closed_) self->Attempt();
        }));
        return;
    }
    OnConnectFailed();
    Close();
}

void Session::SetSocketOptions() {
    boost::system::error_code error;
    bool failed = false;
    socket_.set_option(tcp::socket::send_buffer_size(16384), error);
    failed |= bool(error);
    socket_.set_option(tcp::socket::receive_buffer_size(3192), error);
    failed |= bool(error);
    socket_.set_option(tcp::socket::keep_alive(true), error);
    failed |= bool(error);
    socket_.set_option(tcp::no_delay(true), error);
    failed |= bool(error);
    socket_.set_option(tcp::socket::linger(false, 0), error);
    failed |= bool(error);
    // The connection works without them; note it and go on.
    if (failed) LOG_WARN("Update connection: a socket option could not be set");
}

void Session::Close() {
    // exchange lets only the first caller through.
    if (closed_.exchange(true)) return;
    auto closeSocket = [this] {
        boost::system::error_code ignored;
        socket_.close(ignored);
        retryTimer_.cancel();
    };
    // When no shared_ptr owns the session any more, a strand hop could not keep it alive, so the
    // socket is closed on the calling thread.
    if (auto self = weak_from_this().lock())
        boost::asio::dispatch(strand_, [self, closeSocket] { closeSocket(); });
    else
        closeSocket();
    // OnClosed runs on the caller's thread, possibly before the strand has closed the socket.
    OnClosed();
}

void Session::Send(std::vector<std::uint8_t> frame) {
    // closed_ is checked again on the strand, because Close may run in between.
    if (closed_) return;
    // The shared vector is captured by the write handler, so the buffer lives until async_write
    // completes. The handler ignores the result.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(frame));
    boost::asio::dispatch(strand_, [self = shared_from_this(), bytes] {
        if (self->closed_) return;
        boost::asio::async_write(self->socket_, boost::asio::buffer(*bytes),
                                 boost::asio::bind_executor(self->strand_, [self, bytes](const boost::system::error_code&,
                                                                                         std::size_t) {}));
    });
}

void Session::StartRead() {
    if (closed_) return;
    const FrameReader::ReadSpace space = frames_.NextRead();
    if (space.size == 0) {
        // Cannot happen with frames of at most 32773 bytes; never wait on an empty buffer.
        Close();
        return;
    }
    // The read completes only once space.wanted bytes have arrived, never more than space.size. A
    // header or the rest of a frame therefore comes in one completion.
    boost::asio::async_read(socket_, boost::asio::buffer(space.data, space.size), boost::asio::transfer_at_least(space.wanted),
                            boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                                    const boost::system::error_code& error, std::size_t count) {
                                self->HandleRead(error, count);
                            }));
}

void Session::HandleRead(const boost::system::error_code& error, std::size_t count) {
    std::lock_guard<std::recursive_mutex> lock(receiveLock_);
    // operation_aborted comes from the socket being closed; return without re-arming.
    if (error == boost::asio::error::operation_aborted) return;
    if (error && error != boost::asio::error::in_progress && error != boost::asio::error::would_block) {
        Close();
        return;
    }
    // Only one read is ever armed, so count always belongs to the space that NextRead offered
    // last.
    frames_.Commit(count);
    ExtractFrames();
    // OnReceive or a bad frame may have closed the session.
    if (!closed_) StartRead();
}

void Session::ExtractFrames() {
    if (closed_) return;
    const auto outcome = frames_.Extract([this](std::uint8_t* body, std::size_t length) {
        OnReceive(body, length);
        // Once OnReceive has closed the session, the remaining buffered frames are not handed on.
        return !closed_.load();
    });
    // kStopped arises only after a close, and kNeedMore leaves the read loop to fetch more bytes.
    if (outcome == FrameReader::Outcome::kBadStream) Close();
}

}  // namespace net
