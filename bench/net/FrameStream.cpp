// Frame extraction over a long stream of mixed frames, against a plain copy of the same bytes.
//
//   frame_stream frames|copy MEGABYTES
//
// Both modes make the same stream in memory (small replies, patch lists, large frames up to the
// largest body) and feed it in the chunks a socket read would deliver into the receive ring, each
// chunk ending on a frame boundary so that no frame is ever found incomplete. "frames" cuts the
// frames out as the session does (header look, body into the work buffer, trailer check) and turns
// every body into a packet as the update session does; "copy" copies each chunk into a buffer and
// out again, as cp moves bytes. Each prints the seconds its pass took ("seconds=S"), the stream's
// making left out, and the frames or bytes it saw.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "net/ArdenholdSession.h"
#include "net/Framing.h"
#include "net/ReceiveRing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLargestRead = 65536;

struct Stream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> frameEnds;
};

// A body length: mostly short replies, a share of patch-list sized frames, some at the largest size.
std::size_t BodyLength(std::mt19937& random) {
    const unsigned kind = random() % 100;
    if (kind < 60) return 1 + random() % 64;
    if (kind < 90) return 65 + random() % 1000;
    return 1024 + random() % (net::kLargestBody - 1024 + 1);
}

Stream MakeStream(std::size_t size) {
    Stream stream;
    stream.bytes.reserve(size + net::kLargestBody + net::kFrameOverhead);
    std::mt19937 random(12);
    while (stream.bytes.size() < size) {
        const std::size_t length = BodyLength(random);
        std::vector<std::uint8_t> body(length);
        for (auto& b : body) b = static_cast<std::uint8_t>(random());
        body[0] = 1 + random() % 2;  // opcode
        const auto frame = net::BuildFrame(body.data(), body.size());
        stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
        stream.frameEnds.push_back(stream.bytes.size());
    }
    return stream;
}

// The update session's decoding, with handlers that only count.
class CountingSession : public net::ArdenholdSession {
public:
    using ArdenholdSession::ArdenholdSession;
    long long packets = 0;
    long long payload = 0;
    void Take(std::uint8_t* body, std::size_t length) { OnReceive(body, length); }

protected:
    bool HandlePacket(net::Packet& packet) override {
        ++packets;
        payload += static_cast<long long>(packet.Storage().size()) + packet.opcode;
        return true;
    }
    void HandleConnected() override {}
    void HandleClosed() override {}
    void HandleConnectFailed() override {}
};

// The whole frames that fit in `room` from `at`; returns where they end.
std::size_t ChunkEnd(const Stream& stream, std::size_t& nextFrame, std::size_t at, std::size_t room) {
    std::size_t end = at;
    while (nextFrame < stream.frameEnds.size() && stream.frameEnds[nextFrame] - at <= room)
        end = stream.frameEnds[nextFrame++];
    return end;
}

// As the session's read completion does: the chunk lands in the ring, then every whole frame is cut out.
double ExtractFrames(const Stream& stream, CountingSession& session) {
    net::ReceiveRing ring;
    std::unique_ptr<std::uint8_t[]> workBuffer(new std::uint8_t[65536]);
    std::size_t at = 0;
    std::size_t nextFrame = 0;
    const auto start = Clock::now();
    while (at < stream.bytes.size()) {
        net::ReceiveRing::Region region = ring.FreeRegion();
        if (region.size < net::kLargestBody + net::kFrameOverhead) {
            ring.MoveToFront();
            region = ring.FreeRegion();
        }
        const std::size_t end = ChunkEnd(stream, nextFrame, at, std::min(region.size, kLargestRead));
        std::memcpy(region.data, stream.bytes.data() + at, end - at);
        ring.Commit(end - at);
        at = end;
        while (ring.Size() >= net::kSmallestFrame) {
            std::uint8_t head[net::kFrameHeaderSize];
            ring.Peek(head, net::kFrameHeaderSize);
            const int length = net::AnnouncedBodyLength(head);
            if (length < 0) return -1;
            const auto bodySize = static_cast<std::size_t>(length);
            if (ring.Size() < bodySize + net::kFrameOverhead) break;
            ring.Read(nullptr, net::kFrameHeaderSize);
            ring.Read(workBuffer.get(), bodySize);
            std::uint8_t trailer[2];
            ring.Read(trailer, 2);
            if (!net::HasFrameTrailer(trailer)) return -1;
            session.Take(workBuffer.get(), bodySize);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CopyBytes(const Stream& stream, long long& checksum) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[net::ReceiveRing::kCapacity]);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[kLargestRead]);
    std::size_t at = 0;
    std::size_t nextFrame = 0;
    const auto start = Clock::now();
    while (at < stream.bytes.size()) {
        const std::size_t end = ChunkEnd(stream, nextFrame, at, kLargestRead);
        std::memcpy(buffer.get(), stream.bytes.data() + at, end - at);
        std::memcpy(out.get(), buffer.get(), end - at);
        checksum += out[(end - at) / 2];
        at = end;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "frames") != 0 && std::strcmp(argv[1], "copy") != 0)) {
        std::fprintf(stderr, "usage: %s frames|copy MEGABYTES\n", argv[0]);
        return 2;
    }
    const Stream stream = MakeStream(std::strtoull(argv[2], nullptr, 10) << 20);
    if (std::strcmp(argv[1], "copy") == 0) {
        long long checksum = 0;
        const double seconds = CopyBytes(stream, checksum);
        std::printf("seconds=%.6f bytes=%zu checksum=%lld\n", seconds, stream.bytes.size(), checksum);
        return 0;
    }
    boost::asio::io_context loop;
    auto session = std::make_shared<CountingSession>(loop, "", "0", net::ScrambleKey{0x5A, 0xC3, 0x1E});
    const double seconds = ExtractFrames(stream, *session);
    if (seconds < 0 || session->packets != static_cast<long long>(stream.frameEnds.size())) {
        std::fprintf(stderr, "frames lost: %lld of %zu\n", session->packets, stream.frameEnds.size());
        return 1;
    }
    std::printf("seconds=%.6f frames=%lld payload=%lld\n", seconds, session->packets, session->payload);
    return 0;
}
