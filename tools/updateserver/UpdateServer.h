// The operator's update server: answers the launchers' version and download-information requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "EventSummary.h"
#include "UpdateServerConfig.h"

namespace updateserver {

class ClientConnection;

// Accepts launchers on one thread. Each connection reads frames and answers them; a connection
// that sends anything but well-formed requests, stays silent for the idle time, has asked its
// share of requests or has lived its time is closed without touching the others. One peer address
// holds at most its share of connections; when all connections are taken, new ones wait in the
// system's queue until one ends. Repeated log events are summarised per peer and window.
class UpdateServer {
public:
    using LogSink = std::function<void(const std::string&)>;

    // Descriptors the process needs besides its connections.
    static constexpr std::size_t kReservedDescriptors = 64;

    UpdateServer(boost::asio::io_context& loop, UpdateServerConfig config, LogSink log);
    ~UpdateServer();

    // Resolves Listen.Address, binds and starts accepting; throws std::runtime_error naming the
    // entries when the name does not resolve or the address cannot be bound.
    void Start();
    // Takes a new configuration while running: open connections stay and finish their dialogue
    // with the Protocol.Key they started with; later requests get the new answers. A changed Listen.Address or Listen.Port is bound first
    // and only then replaces the old listening socket,
    // whose waiting connections are taken in. Returns why the new configuration was not
    // taken (the old one then stays in force as it was), or nothing.
    std::optional<std::string> Reload(UpdateServerConfig config);
    // Stops accepting, closes every open connection and writes the pending summaries.
    void Stop();
    std::uint16_t Port() const;
    // The address and port listened on, e.g. "127.0.0.1:15100" or "[::1]:15100".
    std::string ListeningOn() const;

    const UpdateServerConfig& Config() const noexcept { return config_; }
    // A line written as it is.
    void Log(const std::string& line) const { log_(line); }
    // An event of one peer: written in full the first time in a window, counted after that.
    void Note(const std::string& peer, const std::string& origin, const std::string& what) {
        summary_.Note(peer, origin, what);
    }
    void Forget(ClientConnection* connection, const std::string& peer);

    // Serves a connection the caller has already made, counted under `peer` (its address group) and
    // logged under `origin`; accepted connections come this way too. The server need not be started,
    // which lets a test drive the request handling over one end of a socket pair.
    void Serve(boost::asio::ip::tcp::socket socket, const std::string& peer, const std::string& origin);

private:
    void Accept();
    void Admit(boost::asio::ip::tcp::socket socket);
    void RetryAcceptLater(const boost::system::error_code& error);
    void ArmSummaryTimer();
    // The connections Limits.Connections asks for, as far as the open-file limit allows.
    void FitConnectionCap();
    // Admits every connection waiting in the listening socket's queue, over Limits.Connections if
    // need be, since the socket is about to close.
    void TakeInWaitingConnections();

    boost::asio::io_context& loop_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
    boost::asio::steady_timer summaryTimer_;
    UpdateServerConfig config_;
    LogSink log_;
    EventSummary summary_;
    std::size_t connectionCap_ = 0;
    bool acceptPending_ = false;  // an accept, or the wait before retrying one, is under way
    // Counts listening sockets replaced by a reload: the handlers of the old one are not heard.
    std::uint64_t acceptorGeneration_ = 0;
    std::chrono::milliseconds acceptDelay_{0};
    std::unordered_set<ClientConnection*> connections_;
    std::unordered_map<std::string, int> connectionsPerPeer_;
};

}  // namespace updateserver
