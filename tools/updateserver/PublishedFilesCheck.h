// What launchers will fetch, checked on the operator's FTP and web servers: every archive of the
// configuration (with its signature when updates are signed), the launcher-file list and the archives
// of the files it lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UpdateServerConfig.h"
#include "patch/UpdateSignature.h"

namespace updateserver {

struct PublishedServers {
    // host[:port] of the FTP server to look on (for the patch folder and the launcher archives
    // alike; port 21 when absent); empty: the FTP side is not checked.
    std::string ftp;
    // host:port of the web server with the launcher-file list; empty: the web side is not checked.
    std::string web;
    // The publisher's key of the players' Server.ini: with one, every archive needs its NAME.sig and
    // the list must carry the publisher's signature.
    std::optional<launcher::PublicKey> publicKey;
    unsigned timeoutSeconds = 10;
};

// One line per problem found; empty when everything launchers need is there.
std::vector<std::string> CheckPublishedFiles(const UpdateServerConfig& config, const PublishedServers& servers);

}  // namespace updateserver
