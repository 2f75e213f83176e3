#include "UpdateServer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "DescriptorLimit.h"
#include "PeerAddress.h"
#include "net/ByteBuffer.h"
#include "net/Framing.h"
#include "net/UpdateMessages.h"

namespace updateserver {

using boost::asio::ip::tcp;

namespace {

// The launcher's requests have bodies of 2 and 4 bytes. Of a longer body this much is kept and
// the rest read past, so that a connection announcing the largest frame costs no more memory
// than any other.
constexpr std::size_t kKeptBody = 32;

// Where the ignored part of long bodies is read to. One for all connections: the loop runs on
// one thread and nobody ever looks at what lands here.
std::array<std::uint8_t, 16 * 1024> ignoredBytes;

// After its last allowed answer a connection waits this long at most for the peer to leave.
constexpr std::chrono::seconds kLastAnswerLinger{2};

constexpr std::chrono::milliseconds kFirstAcceptDelay{50};
constexpr std::chrono::milliseconds kLongestAcceptDelay{1000};

std::string EntriesText(const UpdateServerConfig& config) {
    return "Listen.Address=" + config.address + ", Listen.Port=" + std::to_string(config.port);
}

// A listening socket on the configured address, a name resolved first. Of a name with several
// addresses the IPv4 ones come first, since launchers given the same name mostly connect there.
tcp::acceptor OpenAcceptor(boost::asio::io_context& loop, const UpdateServerConfig& config) {
    tcp::resolver resolver(loop);
    boost::system::error_code error;
    const auto results = resolver.resolve(config.address, std::to_string(config.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || results.empty())
        throw std::runtime_error("Listen.Address=" + config.address + " cannot be resolved: " +
                                 (error ? error.message() : std::string("no address")));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });

    for (const auto& endpoint : endpoints) {
        tcp::acceptor acceptor(loop);
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(tcp::socket::max_listen_connections, error);
        if (!error) return acceptor;
    }
    throw std::runtime_error(EntriesText(config) + ": cannot listen there: " + error.message());
}

}  // namespace

// One launcher's connection: header, body and trailer of each frame, then the answer.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    ClientConnection(UpdateServer& server, tcp::socket socket, std::string peer, std::string origin)
        : server_(server),
          socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          peer_(std::move(peer)),
          origin_(std::move(origin)),
          key_(server_.Config().key),
          endOfLife_(std::chrono::steady_clock::now() + std::chrono::seconds(server_.Config().connectionSeconds)) {}

    void Start() {
        Note("connected");
        ReadHeader();
    }

    // Ends the connection; the pending operations finish with an aborted status.
    void Drop(const std::string& reason) {
        if (dropped_) return;
        dropped_ = true;
        Note("closed: " + reason);
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        deadline_.cancel();
        server_.Forget(this, peer_);
    }

private:
    void Note(const std::string& what) { server_.Note(peer_, origin_, what); }

    // The next request must be complete within the idle time, and the connection ends at the end
    // of its life whatever it is doing.
    void ArmDeadline() {
        const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(server_.Config().idleSeconds);
        deadline_.expires_at(std::min(idleEnd, endOfLife_));
        deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->DeadlinePassed();
        });
    }

    void DeadlinePassed() {
        if (std::chrono::steady_clock::now() >= endOfLife_)
            return Drop("open for " + std::to_string(server_.Config().connectionSeconds) + " s, the longest allowed");
        Drop("idle for too long");
    }

    void ReadHeader() {
        ArmDeadline();
        boost::asio::async_read(socket_, boost::asio::buffer(header_),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(error == boost::asio::error::eof ? "peer left" : error.message());
                                    const int length = net::AnnouncedBodyLength(self->header_.data());
                                    if (length < 0) return self->Drop("not a frame");
                                    self->ReadBody(static_cast<std::size_t>(length));
                                });
    }

    void ReadBody(std::size_t length) {
        kept_ = std::min(length, kKeptBody);
        const std::size_t ignored = length - kept_;
        auto self = shared_from_this();
        if (ignored == 0) {
            const std::array<boost::asio::mutable_buffer, 2> parts{boost::asio::buffer(body_.data(), kept_),
                                                                   boost::asio::buffer(trailer_)};
            boost::asio::async_read(socket_, parts, [self](const boost::system::error_code& error, std::size_t) {
                if (error) return self->Drop(error.message());
                self->CheckTrailer();
            });
            return;
        }
        boost::asio::async_read(socket_, boost::asio::buffer(body_.data(), kept_),
                                [self, ignored](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(error.message());
                                    self->ReadPast(ignored);
                                });
    }

    void ReadPast(std::size_t left) {
        socket_.async_read_some(boost::asio::buffer(ignoredBytes.data(), std::min(left, ignoredBytes.size())),
                                [self = shared_from_this(), left](const boost::system::error_code& error, std::size_t read) {
                                    if (error) return self->Drop(error.message());
                                    if (read < left) return self->ReadPast(left - read);
                                    self->ReadTrailer();
                                });
    }

    void ReadTrailer() {
        boost::asio::async_read(socket_, boost::asio::buffer(trailer_),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(error.message());
                                    self->CheckTrailer();
                                });
    }

    void CheckTrailer() {
        if (!net::HasFrameTrailer(trailer_.data())) return Drop("bad frame trailer");
        HandleRequest();
    }

    void HandleRequest() {
        // Body: the opcode in clear, then the scrambled data block that starts with the opcode again.
        const std::uint8_t opcode = body_[0];
        std::uint8_t* data = body_.data() + 1;
        const std::size_t size = kept_ - 1;
        net::ScrambleBytes(data, size, key_);
        if (size == 0 || data[0] != opcode) return Drop("request not scrambled with our key");
        net::Packet request;
        request.Assign(data + 1, size - 1);

        const auto& config = server_.Config();
        if (opcode == net::kVersionOpcode) {
            Note("asks for the version: " + std::to_string(config.clientVersion));
            return Reply(net::MakeVersionReply({config.clientVersion, config.checkServer, config.listPath,
                                                config.launcherFtpServer, ""}));
        }
        if (opcode == net::kDownloadInfoOpcode) {
            if (request.Storage().size() < 2) return Drop("patch-list request without a version");
            const std::uint16_t from = request.ReadUInt16();
            const auto archives = config.ArchivesFrom(from);
            if (!archives)
                return Drop("no archive chain from version " + std::to_string(from) + " to " +
                            std::to_string(config.clientVersion));
            Note("asks for the patches from version " + std::to_string(from) + ": " +
                 std::to_string(archives->size()) + " archive(s)");
            return Reply(net::MakeDownloadInfoReply({config.ftpServer, config.patchFolder, *archives}));
        }
        Drop("unknown request " + std::to_string(opcode));
    }

    void Reply(const net::Packet& reply) {
        std::vector<std::uint8_t> body;
        body.reserve(reply.Storage().size() + 1);
        body.push_back(reply.opcode);
        body.insert(body.end(), reply.Storage().begin(), reply.Storage().end());
        if (body.size() > net::kLargestBody) return Drop("reply too long for one frame; shorten the configuration");
        auto frame = std::make_shared<std::vector<std::uint8_t>>(net::BuildFrame(body.data(), body.size()));
        boost::asio::async_write(socket_, boost::asio::buffer(*frame),
                                 [self = shared_from_this(), frame](const boost::system::error_code& error, std::size_t) {
                                     if (error) return self->Drop(error.message());
                                     self->Answered();
                                 });
    }

    void Answered() {
        const int most = server_.Config().requestsPerConnection;
        if (++answered_ < most) return ReadHeader();
        Finish("answered " + std::to_string(most) + " request(s), the most allowed");
    }

    // Ends the connection after its last answer without losing it: closing a socket with unread
    // requests in it would reset the connection, and a reset can discard answers not yet sent.
    // So the server only stops sending, reads past whatever still comes until the peer leaves,
    // and closes then, or after a short wait.
    void Finish(const std::string& reason) {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        deadline_.expires_at(std::min(std::chrono::steady_clock::now() + kLastAnswerLinger, endOfLife_));
        deadline_.async_wait([self = shared_from_this(), reason](const boost::system::error_code& error) {
            if (!error) self->Drop(reason);
        });
        ReadUntilPeerLeaves(reason);
    }

    void ReadUntilPeerLeaves(const std::string& reason) {
        socket_.async_read_some(boost::asio::buffer(ignoredBytes),
                                [self = shared_from_this(), reason](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(reason);
                                    self->ReadUntilPeerLeaves(reason);
                                });
    }

    UpdateServer& server_;
    tcp::socket socket_;
    boost::asio::steady_timer deadline_;
    const std::string peer_;    // what the connection counts under (see PeerGroup)
    const std::string origin_;  // address and port, for the log
    // The key in force when the connection was accepted: a launcher keeps the key it started its
    // dialogue with, so a reload to a new key must not cut it off in the middle.
    const net::ScrambleKey key_;
    const std::chrono::steady_clock::time_point endOfLife_;
    std::array<std::uint8_t, net::kFrameHeaderSize> header_{};
    std::array<std::uint8_t, kKeptBody> body_{};
    std::array<std::uint8_t, sizeof net::kFrameTrailer> trailer_{};
    std::size_t kept_ = 0;
    int answered_ = 0;
    bool dropped_ = false;
};

UpdateServer::UpdateServer(boost::asio::io_context& loop, UpdateServerConfig config, LogSink log)
    : loop_(loop),
      acceptor_(loop),
      acceptRetry_(loop),
      summaryTimer_(loop),
      config_(std::move(config)),
      log_(std::move(log)),
      summary_(log_, std::to_string(config_.logSummarySeconds) + " s") {}

UpdateServer::~UpdateServer() { Stop(); }

void UpdateServer::Start() {
    acceptor_ = OpenAcceptor(loop_, config_);
    FitConnectionCap();
    ArmSummaryTimer();
    Accept();
}

std::optional<std::string> UpdateServer::Reload(UpdateServerConfig config) {
    if (!acceptor_.is_open()) return std::string("the server is stopping");
    if (config.address != config_.address || config.port != config_.port) {
        try {
            tcp::acceptor fresh = OpenAcceptor(loop_, config);
            // Closing a listening socket resets the connections the system completed on it and
            // nobody accepted yet (all of them while Limits.Connections is reached): taken in first.
            TakeInWaitingConnections();
            ++acceptorGeneration_;
            acceptor_ = std::move(fresh);  // the old socket closes; connections accepted on it stay
            acceptRetry_.cancel();
            acceptPending_ = false;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }
    const bool newWindow = config.logSummarySeconds != config_.logSummarySeconds;
    config_ = std::move(config);
    if (newWindow) {
        summary_.EndWindow();
        summary_ = EventSummary(log_, std::to_string(config_.logSummarySeconds) + " s");
        ArmSummaryTimer();
    }
    FitConnectionCap();
    Accept();
    return std::nullopt;
}

void UpdateServer::TakeInWaitingConnections() {
    boost::system::error_code error;
    acceptor_.non_blocking(true, error);
    if (error) return;
    for (;;) {
        tcp::socket socket(loop_);
        acceptor_.accept(socket, error);
        if (error == boost::asio::error::connection_aborted) continue;  // that peer gave up; the next one
        if (error) return;  // none left (would_block), or out of descriptors: the rest cannot be had
        Admit(std::move(socket));
    }
}

void UpdateServer::FitConnectionCap() {
    const auto configured = static_cast<std::size_t>(config_.connections);
    connectionCap_ = FitConnectionsInDescriptorLimit(configured, kReservedDescriptors);
    if (connectionCap_ < configured)
        Log("the open-file limit leaves room for " + std::to_string(connectionCap_) + " connections, not the " +
            std::to_string(configured) + " of Limits.Connections; raise the limit (ulimit -n) for more");
}

std::uint16_t UpdateServer::Port() const { return acceptor_.local_endpoint().port(); }

std::string UpdateServer::ListeningOn() const {
    const auto endpoint = acceptor_.local_endpoint();
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

void UpdateServer::Stop() {
    if (!acceptor_.is_open()) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    summaryTimer_.cancel();
    // Drop() removes each connection from the set, so walk a copy.
    const auto open = connections_;
    for (auto* connection : open) connection->Drop("server stopping");
    summary_.EndWindow();
}

void UpdateServer::Forget(ClientConnection* connection, const std::string& peer) {
    connections_.erase(connection);
    const auto count = connectionsPerPeer_.find(peer);
    if (count != connectionsPerPeer_.end() && --count->second <= 0) connectionsPerPeer_.erase(count);
    Accept();  // resumes accepting when all connections were taken
}

void UpdateServer::Accept() {
    if (acceptPending_ || !acceptor_.is_open() || connections_.size() >= connectionCap_) return;
    acceptPending_ = true;
    acceptor_.async_accept(loop_, [this, generation = acceptorGeneration_](const boost::system::error_code& error,
                                                                            tcp::socket socket) {
        if (generation != acceptorGeneration_) {
            // The socket a reload replaced: a launcher it took in just before is still served.
            if (!error) Admit(std::move(socket));
            return;
        }
        acceptPending_ = false;
        if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error == boost::asio::error::connection_aborted) return Accept();  // that peer gave up; the next one
        if (error) return RetryAcceptLater(error);
        acceptDelay_ = std::chrono::milliseconds(0);
        Admit(std::move(socket));
        Accept();
    });
}

// Out of descriptors or memory: each failure doubles the wait before the next attempt, up to a
// second, instead of spinning on a queue that cannot be served.
void UpdateServer::RetryAcceptLater(const boost::system::error_code& error) {
    Note("", "", "accept failed: " + error.message());
    acceptDelay_ = std::clamp(acceptDelay_ * 2, kFirstAcceptDelay, kLongestAcceptDelay);
    acceptPending_ = true;
    acceptRetry_.expires_after(acceptDelay_);
    acceptRetry_.async_wait([this, generation = acceptorGeneration_](const boost::system::error_code& waitError) {
        if (generation != acceptorGeneration_) return;
        acceptPending_ = false;
        if (!waitError) Accept();
    });
}

void UpdateServer::Admit(tcp::socket socket) {
    boost::system::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return;  // gone already; the socket closes with this scope
    Serve(std::move(socket), PeerGroup(remote.address()),
          remote.address().to_string() + ":" + std::to_string(remote.port()));
}

void UpdateServer::Serve(tcp::socket socket, const std::string& peer, const std::string& origin) {
    int& count = connectionsPerPeer_[peer];
    if (count >= config_.connectionsPerAddress) {
        Note(peer, origin, "refused: " + std::to_string(count) + " connection(s) from this address are open");
        return;
    }
    ++count;
    auto connection = std::make_shared<ClientConnection>(*this, std::move(socket), peer, origin);
    connections_.insert(connection.get());
    connection->Start();
}

void UpdateServer::ArmSummaryTimer() {
    summaryTimer_.expires_after(std::chrono::seconds(config_.logSummarySeconds));
    summaryTimer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        summary_.EndWindow();
        ArmSummaryTimer();
    });
}

}  // namespace updateserver
