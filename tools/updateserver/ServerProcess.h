// The update server as a process: configuration and log from the file, serving until SIGINT or
// SIGTERM, the configuration read again on SIGHUP.
#pragma once

#include <string>

namespace updateserver {

// Returns the exit status: 0 after a clean stop, 1 when the server could not start (the message,
// naming the entry at fault, went to standard error).
int RunServer(const std::string& configPath);

// SIGHUP would end the process until the server listens for it, and systemd does not restart a
// service that a SIGHUP ended. So it is held back (blocked) from the start of the process; the
// server lets it through once it can hear it, and a reload asked for meanwhile happens then.
void HoldReloadSignal();
void ReleaseReloadSignal();

}  // namespace updateserver
