// Fuzz target: a received frame body decoded into a packet (plain and encrypted frame modes), then read
// by both reply handlers as the update workflow reads them.
//
// Input: the frame body (opcode, then the payload).
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "DecodingSession.h"
#include "FuzzSupport.h"
#include "app/ReplyHandlers.h"
#include "app/WorkflowState.h"
#include "net/ArdenholdSession.h"
#include "net/UpdateMessages.h"

namespace {

void ReadBothReplies(const net::Packet& packet) {
    launcher::WorkflowState state;
    // The version compared with is one of the packet's own bytes, so that equal, older and newer all occur.
    const std::uint16_t current = packet.Storage().empty() ? 0 : packet.Storage().back();
    const auto decision = launcher::ReadVersionDecision(packet, current, state);
    if (decision.verdict != launcher::VersionVerdict::Ignored) FUZZ_CHECK(!state.checkHost.empty());

    if (const auto list = launcher::ReadPatchList(packet)) {
        FUZZ_CHECK(!list->ftpHost.empty() && !list->path.empty());
        for (const auto& name : list->archives) FUZZ_CHECK(!name.empty() && net::IsSafeArchiveName(name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static boost::asio::io_context loop;
    static const auto plain = std::make_shared<fuzz::DecodingSession>(loop);
    static const auto encrypted = [] {
        auto session = std::make_shared<fuzz::DecodingSession>(loop);
        session->EnableEncryptedMode({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        return session;
    }();
    fuzz::UseQuietLog();

    for (const auto& session : {plain, encrypted}) {
        std::vector<std::uint8_t> body(data, data + size);  // decoding may change the body in place
        net::Packet packet;
        if (!session->DecodeBody(body.data(), body.size(), packet)) continue;
        ReadBothReplies(packet);
    }
    return 0;
}
