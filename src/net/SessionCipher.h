// The byte stream cipher and check value of the protocol's encrypted frame mode (which the update dialogue leaves off).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace net {

class SessionCipher {
public:
    using Key = std::array<std::uint8_t, 8>;

    SessionCipher() = default;
    explicit SessionCipher(const Key& key) : key_(key) {}

    // Enciphers or deciphers a whole frame body in place (the same operation both ways).
    void Apply(std::uint8_t* data, std::size_t length) const noexcept;

    // The reflected CRC-32 register after the bytes, without the final inversion.
    static std::uint32_t CheckValue(const std::uint8_t* data, std::size_t length) noexcept;

    // Both ends use the same constants.
    static constexpr std::uint32_t kLengthFactor = 0x9D;
    static constexpr std::uint32_t kSeed = 0x7A3C5E19u;
    static constexpr std::uint32_t kMultiplier = 0x0019660Du;

private:
    Key key_{};
};

}  // namespace net
