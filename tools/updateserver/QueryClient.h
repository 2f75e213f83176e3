// The operator's query of a live update server: the launcher's dialogue, with every answer printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "net/Framing.h"

namespace updateserver {

struct QueryRequest {
    std::string host;
    std::string port;
    // The client version a launcher would send; without one only the version is asked.
    std::optional<std::uint16_t> clientVersion;
    net::ScrambleKey key{0x5A, 0xC3, 0x1E};
    std::chrono::seconds patience{10};  // for the connection and for each answer
};

// Connects as a launcher does, asks for the version and, when the server is newer than
// `clientVersion`, for the patch list, and writes what came back to `out` (problems to `err`).
// Returns 0 when every question was answered, 1 otherwise.
int RunQuery(const QueryRequest& request, std::ostream& out, std::ostream& err);

}  // namespace updateserver
