// The process's open-file limit, raised for the connections the server is configured to hold.
#pragma once

#include <cstddef>

namespace updateserver {

// Raises the soft limit on open descriptors, up to the hard limit, so that `connections` sockets
// fit beside `reserve` descriptors of the process's own (listener, event loop, log, standard
// streams). Returns how many connections fit afterwards: `connections`, or fewer when the hard
// limit is lower.
std::size_t FitConnectionsInDescriptorLimit(std::size_t connections, std::size_t reserve);

}  // namespace updateserver
