/*
 * Forwards the session's events to an owner read through an atomic pointer, so events that arrive
 * while no owner is set are dropped. The version request goes out as soon as the connection is up.
 */
#include "net/UpdaterSession.h"

#include "base/LauncherLog.h"
#include "net/UpdateMessages.h"

namespace net {

void CUpdaterSession::SendVersionRequest() {
    LOG_INFO("Asking the update server for its version");
    Packet packet = MakeVersionRequest();
    SendPacket(packet);
}

void CUpdaterSession::SendDownloadInfoRequest(std::uint16_t clientVersion) {
    LOG_INFO("Asking the update server for the patch list");
    Packet packet = MakeDownloadInfoRequest(clientVersion);
    SendPacket(packet);
}

bool CUpdaterSession::HandlePacket(Packet& packet) {
    if (auto* owner = owner_.load()) owner->OnServerMessage(packet);
    // The result is true for every packet, whether or not an owner is set.
    return true;
}

void CUpdaterSession::HandleConnected() {
    if (auto* owner = owner_.load()) owner->OnServerConnected();
    // The owner hears of the connection before the first request is sent.
    SendVersionRequest();
}

void CUpdaterSession::HandleClosed() {
    if (auto* owner = owner_.load()) owner->OnServerClosed();
}

void CUpdaterSession::HandleConnectFailed() {
    if (auto* owner = owner_.load()) owner->OnServerUnavailable();
}

}  // namespace net
