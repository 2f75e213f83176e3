// zentrel-update-server --check: the configuration read as the server would read it, the listen
// address resolved, and (given their addresses) the FTP and web servers looked at for what the
// configuration promises launchers.
#pragma once

#include <ostream>
#include <string>

#include "PublishedFilesCheck.h"

namespace updateserver {

// Writes one line per problem to `out` and a last line with their number; returns 0 when there is
// none, 1 otherwise.
int RunConfigCheck(const std::string& configPath, const PublishedServers& servers, std::ostream& out);

}  // namespace updateserver
