#include "UpdateServer.h"

#include <array>
#include <chrono>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "net/ByteBuffer.h"
#include "net/Framing.h"
#include "net/UpdateMessages.h"

namespace updateserver {

using boost::asio::ip::tcp;

// One launcher's connection: header, body and trailer of each frame, then the answer.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    ClientConnection(UpdateServer& server, tcp::socket socket) : server_(server), socket_(std::move(socket)), idle_(socket_.get_executor()) {
        boost::system::error_code error;
        const auto remote = socket_.remote_endpoint(error);
        peer_ = error ? std::string("unknown peer") : remote.address().to_string() + ":" + std::to_string(remote.port());
    }

    void Start() {
        server_.Log(peer_ + " connected");
        ReadHeader();
    }

    // Ends the connection; the pending operations finish with an aborted status.
    void Drop(const std::string& reason) {
        if (dropped_) return;
        dropped_ = true;
        server_.Log(peer_ + " closed: " + reason);
        server_.Forget(this);
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        idle_.cancel();
    }

private:
    void ArmIdleTimer() {
        idle_.expires_after(std::chrono::seconds(server_.Config().idleSeconds));
        idle_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->Drop("idle for too long");
        });
    }

    void ReadHeader() {
        ArmIdleTimer();
        boost::asio::async_read(socket_, boost::asio::buffer(header_),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(error == boost::asio::error::eof ? "peer left" : error.message());
                                    const int length = net::AnnouncedBodyLength(self->header_.data());
                                    if (length < 0) return self->Drop("not a frame");
                                    self->ReadBody(static_cast<std::size_t>(length));
                                });
    }

    void ReadBody(std::size_t length) {
        body_.resize(length + sizeof net::kFrameTrailer);
        boost::asio::async_read(socket_, boost::asio::buffer(body_),
                                [self = shared_from_this(), length](const boost::system::error_code& error, std::size_t) {
                                    if (error) return self->Drop(error.message());
                                    if (!net::HasFrameTrailer(self->body_.data() + length)) return self->Drop("bad frame trailer");
                                    self->body_.resize(length);
                                    self->HandleRequest();
                                });
    }

    void HandleRequest() {
        // Body: the opcode in clear, then the scrambled data block that starts with the opcode again.
        const std::uint8_t opcode = body_[0];
        std::uint8_t* data = body_.data() + 1;
        const std::size_t size = body_.size() - 1;
        net::ScrambleBytes(data, size, server_.Config().key);
        if (size == 0 || data[0] != opcode) return Drop("request not scrambled with our key");
        net::Packet request;
        request.Assign(data + 1, size - 1);

        const auto& config = server_.Config();
        if (opcode == net::kVersionOpcode) {
            server_.Log(peer_ + " asks for the version: " + std::to_string(config.clientVersion));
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
            server_.Log(peer_ + " asks for the patches from version " + std::to_string(from) + ": " +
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
                                     self->ReadHeader();
                                 });
    }

    UpdateServer& server_;
    tcp::socket socket_;
    boost::asio::steady_timer idle_;
    std::string peer_;
    std::array<std::uint8_t, net::kFrameHeaderSize> header_{};
    std::vector<std::uint8_t> body_;
    bool dropped_ = false;
};

UpdateServer::UpdateServer(boost::asio::io_context& loop, UpdateServerConfig config, LogSink log)
    : loop_(loop), acceptor_(loop), acceptRetry_(loop), config_(std::move(config)), log_(std::move(log)) {}

UpdateServer::~UpdateServer() { Stop(); }

void UpdateServer::Start() {
    const tcp::endpoint endpoint(boost::asio::ip::make_address(config_.address), config_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    Accept();
}

std::uint16_t UpdateServer::Port() const { return acceptor_.local_endpoint().port(); }

void UpdateServer::Stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    // Drop() removes each connection from the set, so walk a copy.
    const auto open = connections_;
    for (auto* connection : open) connection->Drop("server stopping");
}

void UpdateServer::Accept() {
    acceptor_.async_accept(loop_, [this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!error) {
            auto connection = std::make_shared<ClientConnection>(*this, std::move(socket));
            connections_.insert(connection.get());
            connection->Start();
            Accept();
            return;
        }
        // Out of descriptors or the like: wait a moment instead of spinning.
        log_("accept failed: " + error.message());
        acceptRetry_.expires_after(std::chrono::milliseconds(200));
        acceptRetry_.async_wait([this](const boost::system::error_code& waitError) {
            if (!waitError && acceptor_.is_open()) Accept();
        });
    });
}

}  // namespace updateserver
