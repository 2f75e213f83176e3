/*
 * Turns the receive ring into whole frames. NextRead sizes each socket read to the bytes that
 * complete the next header or frame. Extract copies each complete body into the single work
 * buffer, so the next frame overwrites a body that has already been handed on.
 */
#include "net/FrameReader.h"

#include <algorithm>

#include "net/Framing.h"

namespace net {

namespace {
constexpr std::size_t kWorkBufferSize = 65536;
constexpr std::size_t kLargestRead = 65536;
}  // namespace

FrameReader::FrameReader() : workBuffer_(new std::uint8_t[kWorkBufferSize]) {}

std::size_t FrameReader::BytesWanted() const noexcept {
    const std::size_t buffered = ring_.Size();
    if (buffered >= kFrameHeaderSize) {
        std::uint8_t head[kFrameHeaderSize];
        ring_.Peek(head, kFrameHeaderSize);
        const int length = AnnouncedBodyLength(head);
        if (length > 0) {
            const std::size_t frameSize = static_cast<std::size_t>(length) + kFrameOverhead;
            // Example: a body length of 10 makes a 16-byte frame. With 8 bytes buffered the read
            // waits for 8 more; once all 16 are there it waits for 1.
            return frameSize > buffered ? frameSize - buffered : 1;
        }
    }
    // There is no valid header yet, so wait until a smallest frame could be present: 3 buffered
    // bytes ask for 4 more. A bad header is left for Extract to reject.
    return buffered < kSmallestFrame ? kSmallestFrame - buffered : 1;
}

FrameReader::ReadSpace FrameReader::NextRead() noexcept {
    ReceiveRing::Region region = ring_.FreeRegion();
    // The free space may be split around the buffered bytes so that the offered part cannot hold
    // the rest of the frame; joined, it always can (a frame is at most half the ring).
    if (region.size < BytesWanted()) {
        // Joining the free space moves bytes, so it happens only when the offered part is too
        // small.
        ring_.MoveToFront();
        region = ring_.FreeRegion();
    }
    const std::size_t size = std::min(region.size, kLargestRead);
    return {region.data, size, std::min(BytesWanted(), size)};
}

FrameReader::Outcome FrameReader::Extract(const std::function<bool(std::uint8_t*, std::size_t)>& onFrame) {
    for (;;) {
        if (ring_.Size() < kSmallestFrame) return Outcome::kNeedMore;
        std::uint8_t head[kFrameHeaderSize];
        ring_.Peek(head, kFrameHeaderSize);
        const int length = AnnouncedBodyLength(head);
        if (length < 0) return Outcome::kBadStream;
        const auto bodySize = static_cast<std::size_t>(length);
        if (ring_.Size() < bodySize + kFrameOverhead) {
            // fetch_add returns the old count, so the tenth incomplete frame (old value 9) ends
            // the stream. The count never resets between frames.
            if (partialFrameCount_.fetch_add(1) + 1 >= kPartialFrameLimit) return Outcome::kBadStream;
            return Outcome::kNeedMore;
        }
        ring_.Read(nullptr, kFrameHeaderSize);
        ring_.Read(workBuffer_.get(), bodySize);
        std::uint8_t trailer[2];
        ring_.Read(trailer, 2);
        if (!HasFrameTrailer(trailer)) return Outcome::kBadStream;
        // The frame is already consumed here, so a stop leaves the ring at the next frame.
        if (!onFrame(workBuffer_.get(), bodySize)) return Outcome::kStopped;
    }
}

}  // namespace net
