/*
 * Writes grow the storage with zero bytes as needed and advance the write position. Reads check
 * bounds against the stored bytes yet still move the read position by the field's width, so a
 * field that runs past the end reads as 0. A string whose bytes do not fit reads as empty, and the
 * read position stops just after its length prefix.
 */
#include "net/ByteBuffer.h"

#include <cstring>
#include <stdexcept>

namespace net {

namespace {
constexpr int kDefaultReserve = 32;
}

ByteBuffer::ByteBuffer(int reserveSize) {
    if (reserveSize < 0) throw std::length_error("ByteBuffer reserve size is negative");
    // Only capacity is reserved; the size stays 0 until something is written.
    storage_.reserve(static_cast<std::size_t>(reserveSize == 0 ? kDefaultReserve : reserveSize));
}

void ByteBuffer::GrowTo(std::size_t size) {
    // Never shrinks; any new bytes are filled with 0.
    if (storage_.size() < size) storage_.resize(size, 0);
}

void ByteBuffer::WriteUInt8(std::uint8_t value) {
    GrowTo(std::size_t{writePosition_} + 1);
    storage_[writePosition_] = value;
    writePosition_ += 1;
}

void ByteBuffer::WriteUInt16(std::uint16_t value) {
    GrowTo(std::size_t{writePosition_} + 2);
    // Low byte first: 0x1234 is stored as 34 12.
    storage_[writePosition_] = static_cast<std::uint8_t>(value & 0xFF);
    storage_[writePosition_ + 1] = static_cast<std::uint8_t>(value >> 8);
    writePosition_ += 2;
}

void ByteBuffer::WriteBytes(const void* data, std::uint16_t count) {
    if (count == 0) return;
    GrowTo(std::size_t{writePosition_} + count);
    std::memcpy(storage_.data() + writePosition_, data, count);
    writePosition_ += count;
}

void ByteBuffer::WriteString(const char* text) {
    const std::size_t length = std::strlen(text);
    // The prefix is 2 bytes when wideStringLengths_ is set, otherwise 1.
    if (wideStringLengths_)
        WriteUInt16(static_cast<std::uint16_t>(length));
    else
        WriteUInt8(static_cast<std::uint8_t>(length));
    WriteBytes(text, static_cast<std::uint16_t>(length));
}

void ByteBuffer::WriteString(const std::string& text) { WriteString(text.c_str()); }

std::uint16_t ByteBuffer::ReadUInt16() {
    std::uint16_t value = 0;
    if (std::size_t{readPosition_} + 2 <= storage_.size())
        value = static_cast<std::uint16_t>(storage_[readPosition_] | (storage_[readPosition_ + 1] << 8));
    // Moves on even when the field did not fit, so any later read also comes up short.
    readPosition_ += 2;
    return value;
}

std::uint16_t ByteBuffer::ReadLengthPrefix() {
    if (wideStringLengths_) return ReadUInt16();
    std::uint16_t value = 0;
    // A single-byte prefix reads as 0 past the end, which yields an empty string.
    if (std::size_t{readPosition_} + 1 <= storage_.size()) value = storage_[readPosition_];
    readPosition_ += 1;
    return value;
}

ByteBuffer& ByteBuffer::ReadString(std::string& out) {
    out.clear();
    const std::size_t length = ReadLengthPrefix();
    // Leaves out empty; the prefix stays consumed, but the position does not pass the missing
    // bytes.
    if (std::size_t{readPosition_} + length > storage_.size()) return *this;
    out.assign(reinterpret_cast<const char*>(storage_.data()) + readPosition_, length);
    readPosition_ += static_cast<std::uint32_t>(length);
    return *this;
}

void ByteBuffer::Assign(const std::uint8_t* data, std::size_t count) {
    storage_.assign(data, data + count);
    readPosition_ = 0;
    // A write after Assign appends after the payload.
    writePosition_ = static_cast<std::uint32_t>(count);
}

}  // namespace net
