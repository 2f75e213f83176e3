// The encrypted frame mode: present in the session, off in the update dialogue, checked here end to end.
#include <gtest/gtest.h>

#include <zlib.h>

#include "NetTestSupport.h"
#include "net/SessionCipher.h"
#include "net/UpdateMessages.h"

namespace {

using namespace nettest;
using Strings = std::vector<std::string>;

// The session and the test share this key, so the test can decipher what the session sends and
// encipher what the peer sends.
const net::SessionCipher::Key kSessionKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// Reads 32 bits low byte first. The top byte is cast before shifting by 24 so the shift cannot
// overflow a signed int.
std::uint32_t ReadUInt32(const std::uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Applying the cipher twice with the same key and length restores the input. The same bytes under
// another key, or one byte shorter, give different output.
TEST(SessionCipher, IsItsOwnInverseAndDependsOnKeyAndLength) {
    const Bytes plain{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Bytes data = plain;
    net::SessionCipher(kSessionKey).Apply(data.data(), data.size());
    EXPECT_NE(data, plain);
    Bytes otherKey = plain;
    net::SessionCipher(net::SessionCipher::Key{}).Apply(otherKey.data(), otherKey.size());
    EXPECT_NE(otherKey, data);
    Bytes shorter(plain.begin(), plain.end() - 1);
    net::SessionCipher(kSessionKey).Apply(shorter.data(), shorter.size());
    EXPECT_NE(shorter[0], data[0]);  // the length byte takes part
    net::SessionCipher(kSessionKey).Apply(data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST(SessionCipher, CheckValueIsTheComplementOfTheStandardCrc32) {
    for (const std::string& text : Strings{"", "a", "123456789", std::string(1000, 'z')}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto standard = static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(text.size())));
        EXPECT_EQ(net::SessionCipher::CheckValue(bytes, text.size()), ~standard) << text;
    }
    // The well-known CRC-32 of "123456789" pins the check value to the standard CRC, not only to
    // zlib's result.
    EXPECT_EQ(~net::SessionCipher::CheckValue(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
}

TEST(EncryptedMode, FramesCarrySequenceCheckValueAndEncipheredBody) {
    TestLoop loop;
    ScriptedPeer peer;
    auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", peer.PortText());
    // Encrypted mode is off until enabled and is switched on here before Connect.
    EXPECT_FALSE(session->EncryptedMode());
    session->EnableEncryptedMode(kSessionKey);
    session->Connect();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(session->WaitFor("connected"));

    for (std::uint32_t sequence = 1; sequence <= 2; ++sequence) {
        net::Packet request = net::MakeDownloadInfoRequest(0x05FE);
        session->SendPacket(request);
        Bytes frame = peer.Receive(18);
        ASSERT_EQ(frame.size(), 18u);
        // Length 12 counts 4 bytes of sequence, the opcode, 3 payload bytes and 4 bytes of check
        // value.
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), Bytes({0xAA, 0x55, 12, 0}));  // n + 9
        EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), Bytes({0x55, 0xAA}));
        std::uint8_t* body = frame.data() + 4;
        net::SessionCipher(kSessionKey).Apply(body, 12);
        // The sequence starts at 1 and rises by one with each frame sent.
        EXPECT_EQ(ReadUInt32(body), sequence);
        EXPECT_EQ(body[4], 0x02);
        // Inside the cipher, the payload is still scrambled with kKey as in plain mode.
        EXPECT_EQ(Bytes(body + 5, body + 8), Bytes({0x02 ^ 0x5A, 0xFE ^ 0xC3, 0x05 ^ 0x1E}));
        const auto standard = static_cast<std::uint32_t>(crc32(0L, body, 8));
        // The check value covers the first 8 body bytes, sequence through payload, and fills the
        // last 4.
        EXPECT_EQ(ReadUInt32(body + 8), ~standard);
    }

    // Received bodies: five bytes before the opcode, the rest is payload.
    Bytes body{9, 9, 9, 9, 9, 0x07, 'h', 'i'};
    net::SessionCipher(kSessionKey).Apply(body.data(), body.size());
    // The five leading bytes are arbitrary here, and the session still delivers opcode 7 with
    // payload "hi".
    peer.Send(net::BuildFrame(body.data(), body.size()));
    EXPECT_TRUE(session->WaitFor("packet 7 6869"));
    Bytes tooShort{1, 2, 3, 4, 5};
    net::SessionCipher(kSessionKey).Apply(tooShort.data(), tooShort.size());
    // Five bytes leave no room for an opcode, so the session closes instead of delivering.
    peer.Send(net::BuildFrame(tooShort.data(), tooShort.size()));
    EXPECT_EQ(session->WaitForEvents(3), Strings({"connected", "packet 7 6869", "closed"}));
    EXPECT_TRUE(peer.SeesEndOfStream());
}

}  // namespace
