// The frame that wraps every update-server message on the wire, and the byte scrambling of outgoing data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

// AA 55, a 16-bit body length, the body, 55 AA.
inline constexpr std::uint8_t kFrameHeader[2] = {0xAA, 0x55};
inline constexpr std::uint8_t kFrameTrailer[2] = {0x55, 0xAA};
inline constexpr std::size_t kFrameHeaderSize = 4;  // header bytes and length field
inline constexpr std::size_t kFrameOverhead = 6;
inline constexpr std::size_t kSmallestFrame = 7;
inline constexpr std::size_t kLargestBody = 32767;

using ScrambleKey = std::array<std::uint8_t, 3>;

// XORs data byte i with key[i % 3]; applying it twice restores the data.
void ScrambleBytes(std::uint8_t* data, std::size_t count, const ScrambleKey& key) noexcept;

// The body length announced by the first four bytes of a frame, or -1 when the header is not
// AA 55 or the length is 0 or 32768 and above.
int AnnouncedBodyLength(const std::uint8_t* first4) noexcept;

bool HasFrameTrailer(const std::uint8_t* last2) noexcept;

// A whole frame around a body of at most 65535 bytes.
std::vector<std::uint8_t> BuildFrame(const std::uint8_t* body, std::size_t length);

// Six hexadecimal digits, e.g. "5AC31E"; nothing when the text is anything else.
std::optional<ScrambleKey> ParseScrambleKey(const std::string& text);

}  // namespace net
