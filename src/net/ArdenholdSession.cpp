/*
 * Frames outgoing packets and decodes incoming frame bodies for the game session, in a plain mode
 * or in the encrypted mode that EnableEncryptedMode turns on. Outgoing bytes are scrambled with
 * the session's key, then either prefixed with the opcode or wrapped with a sequence number and a
 * check value and enciphered whole. Incoming bodies are deciphered in encrypted mode, their opcode
 * taken and the rest handed to HandlePacket; a body that cannot be decoded closes the session.
 */
#include "net/ArdenholdSession.h"

#include <vector>

namespace net {

namespace {
constexpr std::int32_t kNoRetry = 0;
constexpr std::int32_t kRetryDelayMs = 5000;
constexpr std::size_t kSequenceSize = 4;
constexpr std::size_t kCheckValueSize = 4;
constexpr std::size_t kEncryptedBodyPrefix = 5;  // deciphered received body: 5 bytes before the opcode

// Little-endian: 0x01020304 is stored as bytes 04 03 02 01.
void PutUInt32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

ArdenholdSession::ArdenholdSession(boost::asio::io_context& loop, std::string host, std::string port,
                                   const ScrambleKey& key)
    : Session(loop, std::move(host), std::move(port), kNoRetry, kRetryDelayMs), key_(key) {}

void ArdenholdSession::EnableEncryptedMode(const SessionCipher::Key& key) {
    cipher_ = SessionCipher(key);
    encryptedMode_ = true;
}

void ArdenholdSession::SendPacket(Packet& packet) {
    auto& data = packet.Storage();
    if (data.empty()) return;  // a packet always starts with its opcode
    // Read before scrambling, which rewrites data[0].
    packet.opcode = data[0];
    ScrambleBytes(data.data(), data.size(), key_);
    const std::size_t n = data.size();

    if (!encryptedMode_) {
        // Plain body: the opcode, unscrambled, then all n scrambled bytes, the first of which is
        // the scrambled opcode.
        std::vector<std::uint8_t> body(n + 1);
        body[0] = packet.opcode;
        std::copy(data.begin(), data.end(), body.begin() + 1);
        Send(BuildFrame(body.data(), body.size()));
        return;
    }

    // Sequence number, opcode, scrambled data, check value; then the whole body enciphered.
    std::vector<std::uint8_t> body(kSequenceSize + 1 + n + kCheckValueSize);
    // Pre-incremented, so the first encrypted packet carries sequence 1.
    PutUInt32(body.data(), ++sendSequence_);
    body[kSequenceSize] = packet.opcode;
    std::copy(data.begin(), data.end(), body.begin() + kSequenceSize + 1);
    const std::size_t checked = kSequenceSize + 1 + n;
    // The check value covers the sequence, the opcode and the data, not itself.
    PutUInt32(body.data() + checked, SessionCipher::CheckValue(body.data(), checked));
    cipher_.Apply(body.data(), body.size());
    Send(BuildFrame(body.data(), body.size()));
}

bool ArdenholdSession::DecodeBody(std::uint8_t* body, std::size_t length, Packet& packet) const {
    std::size_t opcodeAt = 0;
    if (encryptedMode_) {
        cipher_.Apply(body, length);
        // After deciphering, the body needs its 5 leading bytes plus the opcode, so at least 6
        // bytes.
        if (length < kEncryptedBodyPrefix + 1) return false;
        opcodeAt = kEncryptedBodyPrefix;
    }
    if (length < opcodeAt + 1) return false;
    packet.opcode = body[opcodeAt];
    // Received strings carry 2-byte length prefixes.
    packet.SetWideStringLengths(true);
    packet.Assign(body + opcodeAt + 1, length - opcodeAt - 1);
    return true;
}

void ArdenholdSession::OnReceive(std::uint8_t* body, std::size_t length) {
    Packet packet;
    if (DecodeBody(body, length, packet))
        HandlePacket(packet);
    else
        Close();
}

}  // namespace net
