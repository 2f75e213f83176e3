// The session as the launcher has it, minus the connection: the fuzz targets use only its DecodeBody.
#pragma once

#include <boost/asio/io_context.hpp>

#include "net/ArdenholdSession.h"

namespace fuzz {

class DecodingSession : public net::ArdenholdSession {
public:
    explicit DecodingSession(boost::asio::io_context& loop) : ArdenholdSession(loop, "", "", {0x5A, 0xC3, 0x1E}) {}

protected:
    bool HandlePacket(net::Packet&) override { return true; }
    void HandleConnected() override {}
    void HandleClosed() override {}
    void HandleConnectFailed() override {}
};

}  // namespace fuzz
