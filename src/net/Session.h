// An asynchronous TCP client connection that cuts the protocol's frames out of the byte stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/FrameReader.h"

namespace net {

// Connects to one host and port, keeps one read armed into the receive ring, hands every
// complete frame body to OnReceive and reports connection, failure and close through the
// notifications below. Every socket operation runs on one strand, so Close and Send may be
// called from any thread. Hold it in a std::shared_ptr: pending operations keep it alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(boost::asio::io_context& loop, std::string host, std::string port, std::int32_t retryCount,
            std::int32_t retryDelayMs);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts a connection attempt. The outcome is OnConnected, or OnConnectFailed then OnClosed;
    // an empty host gives OnConnectFailed alone, before Connect returns.
    void Connect();
    // The first call closes the socket and raises OnClosed; later calls do nothing.
    void Close();
    // Writes one whole frame; dropped once the session is closed. One frame in flight at a time.
    void Send(std::vector<std::uint8_t> frame);

    bool IsClosed() const noexcept { return closed_.load(); }
    // How often the buffered bytes held only part of the next frame (the tenth time closes).
    int PartialFrameCount() const noexcept { return frames_.PartialFrameCount(); }

    static constexpr int kPartialFrameLimit = FrameReader::kPartialFrameLimit;

protected:
    // body points into the session's work buffer and may be changed in place.
    virtual void OnReceive(std::uint8_t* body, std::size_t length) = 0;
    virtual void OnConnected() = 0;
    virtual void OnClosed() = 0;
    virtual void OnReservedEvent() = 0;
    virtual void OnConnectFailed() = 0;

private:
    using tcp = boost::asio::ip::tcp;

    void Attempt();
    void ConnectTo(std::size_t index);
    void HandleConnect(std::size_t index, const boost::system::error_code& error);
    void AttemptFailed();
    void SetSocketOptions();
    void StartRead();
    void HandleRead(const boost::system::error_code& error, std::size_t count);
    void ExtractFrames();

    boost::asio::io_context& loop_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    tcp::socket socket_;
    boost::asio::steady_timer retryTimer_;
    std::vector<tcp::endpoint> endpoints_;
    FrameReader frames_;
    std::recursive_mutex receiveLock_;
    std::int32_t retryCount_;
    std::int32_t retryDelayMs_;
    std::atomic<bool> closed_{false};
    std::string host_;
    std::string port_;
};

}  // namespace net
