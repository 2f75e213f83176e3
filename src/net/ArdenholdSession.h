// A session that speaks the game's frame protocol: packets out, decoded packets in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/ByteBuffer.h"
#include "net/Framing.h"
#include "net/Session.h"
#include "net/SessionCipher.h"

namespace net {

class ArdenholdSession : public Session {
public:
    // One connection attempt, no retry; plain frames scrambled with key.
    ArdenholdSession(boost::asio::io_context& loop, std::string host, std::string port, const ScrambleKey& key);

    // Frames the packet (its first stored byte is the opcode) and sends it. The packet's bytes are
    // scrambled in place and its opcode field set, so a packet is sent once.
    void SendPacket(Packet& packet);

    // Turns a received frame body into a packet; false when the body cannot be a message.
    bool DecodeBody(std::uint8_t* body, std::size_t length, Packet& packet) const;

    // Switches to the encrypted frame mode with the session key. The update dialogue never does;
    // both ends must agree on it.
    void EnableEncryptedMode(const SessionCipher::Key& key);
    bool EncryptedMode() const noexcept { return encryptedMode_; }

protected:
    virtual bool HandlePacket(Packet& packet) = 0;
    virtual void HandleConnected() = 0;
    virtual void HandleClosed() = 0;
    virtual void HandleConnectFailed() = 0;

    void OnReceive(std::uint8_t* body, std::size_t length) override;
    void OnConnected() override { HandleConnected(); }
    void OnClosed() override { HandleClosed(); }
    void OnReservedEvent() override {}
    void OnConnectFailed() override { HandleConnectFailed(); }

private:
    ScrambleKey key_;
    bool encryptedMode_ = false;
    std::atomic<std::uint32_t> sendSequence_{0};
    SessionCipher cipher_;
};

}  // namespace net
