// The update server as a process: configuration and log from the file, serving until SIGINT or
// SIGTERM, the configuration read again on SIGHUP.
#pragma once

#include <string>

namespace updateserver {

// Returns the exit status: 0 after a clean stop, 1 when the server could not start (the message,
// naming the entry at fault, went to standard error).
int RunServer(const std::string& configPath);

}  // namespace updateserver
