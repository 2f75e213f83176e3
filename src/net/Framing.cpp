/*
 * Builds and checks the wire frame, and XOR-scrambles bytes with a three-byte key.
 * AnnouncedBodyLength and HasFrameTrailer check the two ends that a reader sees; BuildFrame writes
 * both.
 */
#include "net/Framing.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace net {

void ScrambleBytes(std::uint8_t* data, std::size_t count, const ScrambleKey& key) noexcept {
    // The key repeats every three bytes: a 4-byte input uses key[0], key[1], key[2], key[0].
    for (std::size_t i = 0; i < count; ++i) data[i] ^= key[i % key.size()];
}

int AnnouncedBodyLength(const std::uint8_t* first4) noexcept {
    if (first4[0] != kFrameHeader[0] || first4[1] != kFrameHeader[1]) return -1;
    // The length is little-endian and read as signed 16 bits: bytes 34 12 give 4660, and any high
    // byte from 80 upward turns negative.
    const auto length = static_cast<std::int16_t>(first4[2] | (first4[3] << 8));
    return length <= 0 ? -1 : length;
}

bool HasFrameTrailer(const std::uint8_t* last2) noexcept {
    return last2[0] == kFrameTrailer[0] && last2[1] == kFrameTrailer[1];
}

std::vector<std::uint8_t> BuildFrame(const std::uint8_t* body, std::size_t length) {
    std::vector<std::uint8_t> frame(length + kFrameOverhead);
    frame[0] = kFrameHeader[0];
    frame[1] = kFrameHeader[1];
    frame[2] = static_cast<std::uint8_t>(length & 0xFF);
    frame[3] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    if (length > 0) std::memcpy(frame.data() + kFrameHeaderSize, body, length);
    // The trailer follows the body: a 5-byte body gives an 11-byte frame with the trailer at
    // indexes 9 and 10.
    frame[length + 4] = kFrameTrailer[0];
    frame[length + 5] = kFrameTrailer[1];
    return frame;
}

std::optional<ScrambleKey> ParseScrambleKey(const std::string& text) {
    if (text.size() != 2 * std::tuple_size_v<ScrambleKey>) return std::nullopt;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // All six digits were checked above, so strtoul reads every one of them; "0A0B0C" yields the
    // bytes 0A, 0B, 0C in that order.
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    return ScrambleKey{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value)};
}

}  // namespace net
