// Message bodies of the update-server protocol: a byte buffer read and written field by field, and the packet with its opcode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// Little-endian fields and length-prefixed byte strings. Reads never fail and never look
// past the stored bytes: a field that does not fit reads as 0 or as an empty string.
class ByteBuffer {
public:
    // reserveSize 0 means 32; a negative size throws std::length_error.
    explicit ByteBuffer(int reserveSize = 0);
    virtual ~ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = default;
    ByteBuffer& operator=(const ByteBuffer&) = default;

    void WriteUInt8(std::uint8_t value);
    void WriteUInt16(std::uint16_t value);
    void WriteBytes(const void* data, std::uint16_t count);
    // A NUL-terminated byte string, written with its length prefix and without the terminator.
    void WriteString(const char* text);
    void WriteString(const std::string& text);

    std::uint16_t ReadUInt16();
    // Empties out, then fills it with the next string; returns *this so reads can be chained.
    ByteBuffer& ReadString(std::string& out);

    std::uint32_t ReadPosition() const noexcept { return readPosition_; }
    std::uint32_t WritePosition() const noexcept { return writePosition_; }
    const std::vector<std::uint8_t>& Storage() const noexcept { return storage_; }
    std::vector<std::uint8_t>& Storage() noexcept { return storage_; }
    bool WideStringLengths() const noexcept { return wideStringLengths_; }
    void SetWideStringLengths(bool wide) noexcept { wideStringLengths_ = wide; }

    // Replaces the content with a received payload: read position 0, write position at its end.
    void Assign(const std::uint8_t* data, std::size_t count);

private:
    void GrowTo(std::size_t size);
    std::uint16_t ReadLengthPrefix();

    bool wideStringLengths_ = true;
    std::uint32_t readPosition_ = 0;
    std::uint32_t writePosition_ = 0;
    std::vector<std::uint8_t> storage_;
};

// A message: its body bytes and its one-byte opcode.
class Packet : public ByteBuffer {
public:
    Packet() : ByteBuffer(32) {}
    std::uint8_t opcode = 0;
};

}  // namespace net
