/*
 * Apply XORs each byte with a repeating 8-byte key, a byte of a running value multiplied at each
 * step, and a byte derived from the length. Applying it twice therefore restores the data.
 * CheckValue runs a table-driven reflected CRC-32.
 */
#include "net/SessionCipher.h"

namespace net {

namespace {
struct CrcTable {
    std::uint32_t entries[256];
    constexpr CrcTable() : entries{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            entries[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;
}  // namespace

void SessionCipher::Apply(std::uint8_t* data, std::size_t length) const noexcept {
    // The keystream depends on the body length, so a body deciphers correctly only with the exact
    // length it was enciphered with.
    const auto lengthByte = static_cast<std::uint8_t>((length * kLengthFactor) & 0xFF);
    std::uint32_t running = kSeed;
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::uint8_t>(data[i] ^ key_[i % key_.size()] ^ ((running >> 8) & 0xFF) ^ lengthByte);
        // running wraps modulo 2^32.
        running *= kMultiplier;
    }
}

std::uint32_t SessionCipher::CheckValue(const std::uint8_t* data, std::size_t length) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace net
