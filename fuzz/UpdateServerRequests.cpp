// Fuzz target: the operator's update server serving one connection whose peer sends arbitrary bytes in
// arbitrary pieces: frame reading, long bodies read past, request checks and answers.
//
// Input: two bytes of chunk plan, then what the peer sends. The connection is one end of a socket pair;
// the event loop runs until nothing is left to do after each piece, and at the end the peer hangs up
// and the server must let the connection go.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "FuzzSupport.h"
#include "UpdateServer.h"
#include "UpdateServerConfig.h"
#include "net/UpdateMessages.h"

namespace {

updateserver::UpdateServerConfig MakeConfig() {
    updateserver::UpdateServerConfig config;
    config.clientVersion = 1537;
    config.checkServer = "127.0.0.1:8080";
    config.listPath = "launcher";
    config.launcherFtpServer = "127.0.0.1:2121";
    config.ftpServer = "127.0.0.1:2121";
    config.patchFolder = "patches";
    config.archives = {{1535, "Ardenhold1535.zip"}, {1536, "Ardenhold1536.zip"}, {1537, "Ardenhold1537.zip"}};
    config.requestsPerConnection = 4;
    return config;
}

// Runs every handler that is ready, again and again until none is.
void RunUntilIdle(boost::asio::io_context& loop) {
    while (loop.poll() > 0) {
    }
    loop.restart();
}

// Reads and forgets what the server answered, so that its writes never wait on a full buffer.
void Drain(int fd) {
    std::array<char, 4096> sink{};
    while (::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const updateserver::UpdateServerConfig config = MakeConfig();
    fuzz::ChunkPlan plan(data, size);
    const std::size_t skip = std::min(size, fuzz::kChunkPlanSize);

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int peer = ends[0];

    boost::asio::io_context loop;
    {
        updateserver::UpdateServer server(loop, config, [](const std::string&) {});
        boost::asio::ip::tcp::socket socket(loop);
        socket.assign(boost::asio::ip::tcp::v4(), ends[1]);
        server.Serve(std::move(socket), "127.0.0.2", "127.0.0.2:40000");
        RunUntilIdle(loop);

        for (std::size_t at = skip; at < size;) {
            const std::size_t piece = std::min(plan.Next(), size - at);
            const ssize_t sent = ::send(peer, data + at, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the server has closed its end
            if (sent > 0) at += static_cast<std::size_t>(sent);
            RunUntilIdle(loop);
            Drain(peer);
        }
        // The peer leaves; whatever state the connection is in, the server closes it at once rather than
        // waiting for one of its timers.
        ::shutdown(peer, SHUT_WR);
        RunUntilIdle(loop);
        Drain(peer);
        RunUntilIdle(loop);
        std::array<char, 4096> rest{};
        ssize_t got = 0;
        while ((got = ::recv(peer, rest.data(), rest.size(), MSG_DONTWAIT)) > 0) {
        }
        FUZZ_CHECK(got == 0);  // the end of the stream: the server has closed the connection
    }
    ::close(peer);
    return 0;
}
