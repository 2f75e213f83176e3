// The operator's update server: answers the launchers' version and download-information requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "UpdateServerConfig.h"

namespace updateserver {

class ClientConnection;

// Accepts any number of launchers on one thread. Each connection reads frames and answers them;
// a connection that sends anything but well-formed requests, or stays silent for the idle time,
// is closed without touching the others.
class UpdateServer {
public:
    using LogSink = std::function<void(const std::string&)>;

    UpdateServer(boost::asio::io_context& loop, UpdateServerConfig config, LogSink log);
    ~UpdateServer();

    // Binds and starts accepting; throws boost::system::system_error when the address cannot be bound.
    void Start();
    // Stops accepting and closes every open connection.
    void Stop();
    std::uint16_t Port() const;

    const UpdateServerConfig& Config() const noexcept { return config_; }
    void Log(const std::string& line) const { log_(line); }
    void Forget(ClientConnection* connection) { connections_.erase(connection); }

private:
    void Accept();

    boost::asio::io_context& loop_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
    UpdateServerConfig config_;
    LogSink log_;
    std::set<ClientConnection*> connections_;
};

}  // namespace updateserver
