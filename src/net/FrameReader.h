// Cuts the update protocol's frames out of the received byte stream: where the next read lands, and the checks on each frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/ReceiveRing.h"

namespace net {

// Owns the session's receive ring and the work buffer a frame body is copied into. It knows nothing
// of sockets: the session offers NextRead's space to its socket, commits what arrived and extracts.
class FrameReader {
public:
    static constexpr int kPartialFrameLimit = 10;

    FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Where the next read writes, how much room there is, and how many bytes it should wait for
    // at least (never more than the room). A size of 0 means there is no room at all.
    struct ReadSpace {
        std::uint8_t* data;
        std::size_t size;
        std::size_t wanted;
    };
    ReadSpace NextRead() noexcept;
    // Adds count bytes written into the space NextRead offered last.
    void Commit(std::size_t count) noexcept { ring_.Commit(count); }

    enum class Outcome {
        kNeedMore,   // every complete frame was handed on; the rest waits for more bytes
        kStopped,    // onFrame asked to stop
        kBadStream,  // a bad header, length or trailer, or the tenth incomplete frame: close the connection
    };
    // Hands each complete frame body, in stream order, to onFrame, which returns false to stop.
    // The body points into the work buffer and may be changed in place.
    Outcome Extract(const std::function<bool(std::uint8_t* body, std::size_t length)>& onFrame);

    // How often the buffered bytes held only part of the next frame, over the reader's whole life.
    int PartialFrameCount() const noexcept { return partialFrameCount_.load(); }
    std::size_t Buffered() const noexcept { return ring_.Size(); }

private:
    // Bytes the next read waits for: enough to see a whole frame header, or the rest of the
    // frame whose header is buffered already.
    std::size_t BytesWanted() const noexcept;

    ReceiveRing ring_;
    std::unique_ptr<std::uint8_t[]> workBuffer_;
    std::atomic<int> partialFrameCount_{0};
};

}  // namespace net
