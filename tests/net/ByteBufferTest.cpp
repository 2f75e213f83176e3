/*
 * Checks the byte buffer's wire format and reading rules. 16-bit fields are little-endian, and
 * strings carry a two-byte length prefix unless switched to one byte. Reads past the stored bytes
 * give 0 or an empty string, and a copied packet is independent of the original.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/ByteBuffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Assign loads raw bytes as if they had been received, so a test can read a chosen stream from its
// start.
net::Packet PacketWith(const Bytes& bytes) {
    net::Packet packet;
    packet.Assign(bytes.data(), bytes.size());
    return packet;
}

TEST(ByteBuffer, WritesLittleEndianFieldsAndPrefixedStrings) {
    net::Packet packet;
    packet.WriteUInt8(0x01);
    EXPECT_EQ(packet.Storage(), Bytes({0x01}));
    EXPECT_EQ(packet.WritePosition(), 1u);
    packet.WriteUInt16(0x1234);
    packet.WriteString("abc");
    packet.WriteString("");
    packet.WriteBytes("xy", 0);
    // Traced layout: 0x01, then 0x1234 low byte first, then "abc" behind the prefix 03 00, then 00
    // 00 for the empty string. WriteBytes with count 0 adds nothing, so 1 + 2 + 5 + 2 = 10 bytes.
    EXPECT_EQ(packet.Storage(), Bytes({0x01, 0x34, 0x12, 0x03, 0x00, 'a', 'b', 'c', 0x00, 0x00}));
    EXPECT_EQ(packet.WritePosition(), 10u);
    EXPECT_EQ(packet.opcode, 0);
}

TEST(ByteBuffer, ReadsBackWhatWasWritten) {
    net::Packet packet;
    packet.WriteUInt16(65535);
    packet.WriteString("host:21");
    // A length of 300 needs both prefix bytes (0x2C 0x01), so this string checks the high byte of
    // the prefix.
    packet.WriteString(std::string(300, 'n'));
    std::string first, second;
    EXPECT_EQ(packet.ReadUInt16(), 65535);
    packet.ReadString(first).ReadString(second);
    EXPECT_EQ(first, "host:21");
    EXPECT_EQ(second, std::string(300, 'n'));
    // 2 + (2 + 7) + (2 + 300) = 313 bytes, so each read consumed exactly what was written.
    EXPECT_EQ(packet.ReadPosition(), packet.Storage().size());
}

// Reads past the stored bytes yield 0 or "" and advance only by the field's fixed part.
TEST(ByteBuffer, ReadsThatDoNotFitYieldEmptyValuesAndAdvanceByTheFixedPart) {
    struct Case {
        const char* name;
        Bytes stored;
        std::uint16_t firstNumber;
        std::string firstString;  // read after the number
        std::uint32_t positionAfter;
    };
    const Case cases[] = {
        {"empty buffer", {}, 0, "", 4},
        {"one byte", {0x07}, 0, "", 4},
        {"prefix announces more than stored", {0x01, 0x00, 0x05, 0x00, 'a', 'b'}, 1, "", 4},
        {"prefix cut in half", {0x02, 0x00, 0x05}, 2, "", 4},
        {"exact fit", {0x02, 0x00, 0x02, 0x00, 'o', 'k'}, 2, "ok", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = PacketWith(c.stored);
        EXPECT_EQ(packet.ReadUInt16(), c.firstNumber);
        // Even on an empty or one-byte buffer, the 16-bit read moves the position by 2.
        EXPECT_EQ(packet.ReadPosition(), 2u);
        // The stale value shows that a string read that fails clears its target rather than
        // leaving it as it was.
        std::string text = "stale";
        packet.ReadString(text);
        EXPECT_EQ(text, c.firstString);
        // A string that does not fit moves the position by its 2-byte prefix only, giving 4. The
        // exact fit ends at 2 + 2 + 2 = 6.
        EXPECT_EQ(packet.ReadPosition(), c.positionAfter);
        // Once past the end, everything reads empty.
        std::string after = "stale";
        packet.ReadString(after);
        EXPECT_EQ(after, "");
        EXPECT_EQ(packet.ReadUInt16(), 0);
    }
}

TEST(ByteBuffer, AfterAStringThatDidNotFitTheNextReadStartsBehindItsPrefix) {
    // Prefix says 200 bytes, but only a 16-bit 0x0304 follows.
    auto packet = PacketWith({0xC8, 0x00, 0x04, 0x03});
    std::string text;
    packet.ReadString(text);
    EXPECT_EQ(text, "");
    // The announced 200 bytes are not skipped. The next read starts right after the prefix at
    // offset 2, and 04 03 read low byte first give 0x0304.
    EXPECT_EQ(packet.ReadUInt16(), 0x0304);
}

TEST(ByteBuffer, ReserveSizes) {
    // A reserve of 0 still gets at least 32 bytes of capacity, yet nothing is stored.
    EXPECT_GE(net::ByteBuffer(0).Storage().capacity(), 32u);
    EXPECT_GE(net::ByteBuffer(100).Storage().capacity(), 100u);
    EXPECT_TRUE(net::ByteBuffer(0).Storage().empty());
    // A negative reserve is rejected with std::length_error.
    EXPECT_THROW(net::ByteBuffer(-1), std::length_error);
}

TEST(ByteBuffer, NarrowStringPrefixesWhenSwitchedOff) {
    net::ByteBuffer buffer;
    buffer.SetWideStringLengths(false);
    buffer.WriteString("ab");
    // With narrow prefixes a single byte holds the length, and reading with the same setting gets
    // the text back.
    EXPECT_EQ(buffer.Storage(), Bytes({0x02, 'a', 'b'}));
    std::string text;
    buffer.ReadString(text);
    EXPECT_EQ(text, "ab");
}

TEST(ByteBuffer, CopyingAPacketCopiesBytesAndOpcode) {
    net::Packet packet;
    packet.opcode = 9;
    packet.WriteString("x");
    net::Packet copy = packet;
    // Writing to the original after copying must leave the copy's bytes unchanged.
    packet.WriteUInt8(1);
    EXPECT_EQ(copy.opcode, 9);
    EXPECT_EQ(copy.Storage(), Bytes({0x01, 0x00, 'x'}));
}

}  // namespace
