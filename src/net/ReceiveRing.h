// The session's receive buffer: a fixed ring of two regions that the socket reads straight into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace net {

// Bytes of the stream live in a main region and, once the writer has wrapped, in a second
// region at the start of the buffer. Nothing is ever reallocated; bytes move only when
// MoveToFront is asked to join a split free space.
class ReceiveRing {
public:
    static constexpr std::size_t kCapacity = 65535;

    ReceiveRing();
    ReceiveRing(const ReceiveRing&) = delete;
    ReceiveRing& operator=(const ReceiveRing&) = delete;

    struct Region {
        std::uint8_t* data;
        std::size_t size;
    };
    // The largest contiguous free space to write into next; its size may be 0 when the ring is full.
    Region FreeRegion() noexcept;
    // Adds count bytes written into the region that FreeRegion offered last.
    void Commit(std::size_t count) noexcept;
    // Moves the buffered bytes, in stream order, to the start of the buffer, so that all free
    // space follows them in one piece. For when the free space is split and the offered part is
    // too small for the rest of a frame.
    void MoveToFront() noexcept;

    std::size_t Size() const noexcept { return (mainEnd_ - mainStart_) + secondEnd_; }
    // Copies up to count bytes in stream order without consuming them; returns how many.
    std::size_t Peek(std::uint8_t* out, std::size_t count) const noexcept;
    // Copies and consumes; out may be null to drop the bytes.
    std::size_t Read(std::uint8_t* out, std::size_t count) noexcept;

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t mainStart_ = 0;
    std::size_t mainEnd_ = 0;
    std::size_t secondEnd_ = 0;  // the second region is [0, secondEnd_)
    bool offeredAtStart_ = false;
};

}  // namespace net
