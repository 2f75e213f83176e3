// The update server's configuration file: where it listens and what it publishes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/Framing.h"

namespace updateserver {

struct UpdateServerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 15100;
    net::ScrambleKey key{0x5A, 0xC3, 0x1E};
    int idleSeconds = 60;  // longest wait for the next complete request

    // What one connection, one peer address and all peers together may hold. A launcher needs
    // two requests on one connection, usually well under a second.
    int connectionSeconds = 120;
    int requestsPerConnection = 4;
    int connections = 4096;
    int connectionsPerAddress = 32;

    std::string logFile;  // empty: standard output
    long logFileBytes = 10L * 1024 * 1024;
    int logFiles = 5;  // rotated files kept beside the current one
    int logSummarySeconds = 60;

    std::uint16_t clientVersion = 0;  // the published (current) client version
    std::string checkServer;          // host:port of the launcher-file list
    std::string listPath;
    std::string launcherFtpServer;

    std::string ftpServer;  // host[:port] of the patch archives
    std::string patchFolder;
    std::map<std::uint16_t, std::string> archives;  // version -> archive that brings it

    // The archives that take a client at version `from` to the published version, in order;
    // empty when it is current or newer; nothing when one of them is not configured.
    std::optional<std::vector<std::string>> ArchivesFrom(std::uint16_t from) const;
};

// What a configuration that loads can still get wrong: one line for each version missing from the
// archive chain that ends at Client.Version (clients below it get no patch list), or one line when
// there is no archive at all. Empty when every configured archive leads on to Client.Version.
std::vector<std::string> ArchiveChainWarnings(const UpdateServerConfig& config);

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and checks the file; throws ConfigError with a message naming the bad entry. Host names are
// not resolved here (see UpdateServer::Start).
UpdateServerConfig LoadUpdateServerConfig(const std::string& path);

}  // namespace updateserver
