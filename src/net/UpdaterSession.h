// The launcher's session with the update server: asks for the version and the download information.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/ArdenholdSession.h"

namespace net {

// What the update workflow implements to hear from the session. Called on network threads;
// OnServerMessage runs inside the session's receive lock and may send or close.
class IUpdaterSessionOwner {
public:
    virtual ~IUpdaterSessionOwner() = default;
    virtual void OnServerConnected() = 0;
    virtual void OnServerUnavailable() = 0;
    virtual void OnServerMessage(const Packet& packet) = 0;
    // The session closed: by the server, by a bad frame, or by its owner.
    virtual void OnServerClosed() {}
};

class CUpdaterSession : public ArdenholdSession {
public:
    // The scramble key is the operator's (Server.ini's [Protocol] Key); the caller passes it in.
    static std::shared_ptr<CUpdaterSession> Create(boost::asio::io_context& loop, const std::string& host,
                                                   const std::string& port, const ScrambleKey& key) {
        return std::shared_ptr<CUpdaterSession>(new CUpdaterSession(loop, host, port, key));
    }

    // Set right after construction, before Connect; the owner outlives the session's use.
    void SetOwner(IUpdaterSessionOwner* owner) noexcept { owner_.store(owner); }

    void SendVersionRequest();
    void SendDownloadInfoRequest(std::uint16_t clientVersion);

    std::shared_ptr<CUpdaterSession> SharedFromThis() {
        return std::static_pointer_cast<CUpdaterSession>(shared_from_this());
    }

protected:
    bool HandlePacket(Packet& packet) override;
    void HandleConnected() override;
    void HandleClosed() override;
    void HandleConnectFailed() override;

private:
    CUpdaterSession(boost::asio::io_context& loop, const std::string& host, const std::string& port,
                    const ScrambleKey& key)
        : ArdenholdSession(loop, host, port, key) {}

    std::atomic<IUpdaterSessionOwner*> owner_{nullptr};
};

}  // namespace net
