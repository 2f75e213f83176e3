// Fuzz target: the update session's frame extraction fed arbitrary bytes in arbitrary pieces, each frame
// body then decoded as the session decodes it.
//
// Input: two bytes of chunk plan, then the byte stream as the server would send it. The reads are
// played the way the session's socket does them: each read is offered the reader's next space and
// completes once it holds at least the bytes the reader waits for, or the stream ends. The plan also
// says how far into the ring the stream starts (the first byte's high five bits in steps of 2048
// bytes, unless 0, plus eight times the second byte; filled with whole frames first), so that short
// inputs also wrap around the ring's end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "DecodingSession.h"
#include "FuzzSupport.h"
#include "net/ArdenholdSession.h"
#include "net/FrameReader.h"
#include "net/Framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static boost::asio::io_context loop;
    static const auto session = std::make_shared<fuzz::DecodingSession>(loop);

    fuzz::ChunkPlan plan(data, size);
    const std::size_t skip = std::min(size, fuzz::kChunkPlanSize);

    // The stream: whole frames filling the ring up to the chosen point, then the input's bytes. The
    // filling frames and the first piece of the input arrive in the first read, so that the input's
    // bytes are still buffered when the reader has passed the filling frames.
    std::vector<std::uint8_t> all;
    const std::size_t step = size > 0 ? data[0] >> 3 : 0;
    const std::size_t filler = step == 0 ? 0 : step * 2048 + (size > 1 ? data[1] : 0) * 8;
    for (std::size_t left = filler; left > 0;) {
        std::size_t body = std::min<std::size_t>(left - net::kFrameOverhead, net::kLargestBody);
        const std::size_t rest = left - body - net::kFrameOverhead;
        if (rest > 0 && rest < net::kSmallestFrame) body -= net::kSmallestFrame;
        const std::vector<std::uint8_t> bytes(body, 0x42);
        const auto frame = net::BuildFrame(bytes.data(), bytes.size());
        all.insert(all.end(), frame.begin(), frame.end());
        left -= frame.size();
    }
    all.insert(all.end(), data + skip, data + size);
    const std::uint8_t* stream = all.data();
    const std::size_t streamSize = all.size();

    // The frames a plain walk over the whole stream finds; the reader must hand on a prefix of them,
    // byte for byte, however the stream is cut.
    std::vector<std::pair<std::size_t, std::size_t>> expected;  // body offset and length
    for (std::size_t walk = 0; walk + net::kSmallestFrame <= streamSize;) {
        const int length = net::AnnouncedBodyLength(stream + walk);
        if (length < 0 || walk + length + net::kFrameOverhead > streamSize) break;
        if (!net::HasFrameTrailer(stream + walk + net::kFrameHeaderSize + length)) break;
        expected.emplace_back(walk + net::kFrameHeaderSize, static_cast<std::size_t>(length));
        walk += length + net::kFrameOverhead;
    }

    net::FrameReader reader;
    std::size_t frames = 0;
    std::size_t at = 0;
    // Bytes of the current piece the socket has not handed over yet.
    std::size_t pieceLeft = filler > 0 ? std::min(filler + plan.Next(), streamSize) : 0;
    std::size_t delivered = 0;
    for (;;) {
        const net::FrameReader::ReadSpace space = reader.NextRead();
        // A read with no room, or one that waits for nothing, would never make progress.
        FUZZ_CHECK(space.size > 0);
        FUZZ_CHECK(space.wanted >= 1 && space.wanted <= space.size);
        FUZZ_CHECK(reader.Buffered() + space.size <= net::ReceiveRing::kCapacity);

        // async_read with transfer_at_least: read_some calls until `wanted` bytes or the space is full.
        std::size_t count = 0;
        while (count < space.wanted && at < streamSize) {
            if (pieceLeft == 0) pieceLeft = std::min(plan.Next(), streamSize - at);
            const std::size_t take = std::min(pieceLeft, space.size - count);
            std::memcpy(space.data + count, stream + at, take);
            count += take;
            at += take;
            pieceLeft -= take;
        }
        if (count < space.wanted) break;  // the stream ended: the read fails and the session closes
        reader.Commit(count);

        const auto outcome = reader.Extract([&](std::uint8_t* body, std::size_t length) {
            FUZZ_CHECK(frames < expected.size());
            FUZZ_CHECK(length == expected[frames].second);
            FUZZ_CHECK(std::memcmp(body, stream + expected[frames].first, length) == 0);
            ++frames;
            net::Packet packet;
            if (session->DecodeBody(body, length, packet)) {
                FUZZ_CHECK(packet.Storage().size() == length - 1);
                FUZZ_CHECK(packet.ReadPosition() == 0);
            }
            delivered += length + net::kFrameOverhead;
            return true;
        });
        if (outcome == net::FrameReader::Outcome::kBadStream) break;
    }
    // Every byte delivered as a frame came from the stream, in one piece per frame.
    FUZZ_CHECK(delivered <= at);
    // Unless the session gave up on a peer that kept it waiting, every whole frame was handed on.
    if (reader.PartialFrameCount() < net::FrameReader::kPartialFrameLimit) FUZZ_CHECK(frames == expected.size());
    return 0;
}
