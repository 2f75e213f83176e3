// Load on the operator's update server: many launchers connecting at once, each running the launcher's
// dialogue (version request and reply, patch-list request and reply) and connecting again, for a while.
//
//   update_server_load PORT LAUNCHERS SECONDS
//
// Prints "requests=N seconds=S" (requests answered) and "failed=F" (dialogues that broke off). Each
// launcher connects from an address of its own (127.9.x.y), so that closed connections waiting out
// their time on one address never run the client out of ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/Framing.h"

namespace {

using Clock = std::chrono::steady_clock;
const net::ScrambleKey kKey{0x5A, 0xC3, 0x1E};

std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> data) {
    // The opcode in clear, then the scrambled data block that starts with it again.
    std::vector<std::uint8_t> body{data[0]};
    net::ScrambleBytes(data.data(), data.size(), kKey);
    body.insert(body.end(), data.begin(), data.end());
    return net::BuildFrame(body.data(), body.size());
}

const std::vector<std::uint8_t> kVersionRequest = Frame({1});
const std::vector<std::uint8_t> kPatchListRequest = Frame({2, 1535 & 0xFF, 1535 >> 8});

struct Launcher {
    int fd = -1;
    int step = 0;  // 0 connecting, 1 waiting for the version reply, 2 waiting for the patch list
    std::vector<std::uint8_t> received;
    sockaddr_in source{};
};

// The length of the first whole frame in `bytes`, 0 while it is incomplete, -1 when it is no frame.
long WholeFrame(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < net::kFrameHeaderSize) return 0;
    const int length = net::AnnouncedBodyLength(bytes.data());
    if (length < 0) return -1;
    const std::size_t size = static_cast<std::size_t>(length) + net::kFrameOverhead;
    return bytes.size() < size ? 0 : static_cast<long>(size);
}

class Load {
public:
    Load(int port, int count) : epoll_(::epoll_create1(EPOLL_CLOEXEC)), launchers_(static_cast<std::size_t>(count)) {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<std::uint16_t>(port));
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::size_t i = 0; i < launchers_.size(); ++i) {
            auto& source = launchers_[i].source;
            source.sin_family = AF_INET;
            const std::string address = "127.9." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250);
            ::inet_pton(AF_INET, address.c_str(), &source.sin_addr);
        }
    }

    void Run(double seconds) {
        for (std::size_t i = 0; i < launchers_.size(); ++i) Connect(i);
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<epoll_event> events(1024);
        while (Clock::now() < until) {
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
            for (int k = 0; k < ready; ++k) Handle(events[static_cast<std::size_t>(k)].data.u64, events[static_cast<std::size_t>(k)].events);
        }
    }

    long answered = 0;
    long failed = 0;

private:
    void Connect(std::size_t i) {
        Launcher& l = launchers_[i];
        l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(l.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        ::bind(l.fd, reinterpret_cast<const sockaddr*>(&l.source), sizeof l.source);
        l.step = 0;
        l.received.clear();
        if (::connect(l.fd, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0 && errno != EINPROGRESS) {
            ++failed;
            ::close(l.fd);
            l.fd = -1;
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, l.fd, &event);
    }

    void Restart(std::size_t i, bool broken) {
        if (broken) ++failed;
        ::close(launchers_[i].fd);
        Connect(i);
    }

    bool Send(Launcher& l, const std::vector<std::uint8_t>& frame) {
        return ::send(l.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    void Handle(std::size_t i, std::uint32_t what) {
        Launcher& l = launchers_[i];
        if (l.step == 0) {
            if (!(what & EPOLLOUT)) return Restart(i, true);
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0 || !Send(l, kVersionRequest)) return Restart(i, true);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, l.fd, &event);
            l.step = 1;
            return;
        }
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(l.fd, buffer, sizeof buffer, 0);
            if (count > 0) {
                l.received.insert(l.received.end(), buffer, buffer + count);
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return Restart(i, true);  // closed before its reply
        }
        const long frame = WholeFrame(l.received);
        if (frame < 0) return Restart(i, true);
        if (frame == 0) return;
        ++answered;
        l.received.erase(l.received.begin(), l.received.begin() + frame);
        if (l.step == 1) {
            if (!Send(l, kPatchListRequest)) return Restart(i, true);
            l.step = 2;
        } else {
            Restart(i, false);
        }
    }

    int epoll_;
    sockaddr_in server_{};
    std::vector<Launcher> launchers_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT LAUNCHERS SECONDS\n", argv[0]);
        return 2;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    Load load(std::atoi(argv[1]), std::atoi(argv[2]));
    const double seconds = std::atof(argv[3]);
    const auto start = Clock::now();
    load.Run(seconds);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("requests=%ld seconds=%.3f failed=%ld\n", load.answered, took, load.failed);
    return load.answered > 0 ? 0 : 1;
}
