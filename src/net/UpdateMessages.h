// The update dialogue's messages: request builders, reply readers and writers, and the host:port splitter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/ByteBuffer.h"

namespace net {

enum UpdateOpcode : std::uint8_t {
    kVersionOpcode = 1,
    kDownloadInfoOpcode = 2,
};

struct VersionReply {
    std::uint16_t serverVersion = 0;
    std::string checkServer;        // host:port of the launcher-file check
    std::string listPath;           // path of that check, also the FTP folder of launcher archives
    std::string launcherFtpServer;  // host[:port] of launcher archive downloads
    std::string spare;
};

struct DownloadInfoReply {
    std::string ftpServer;  // host[:port], port 21 when absent
    std::string path;       // folder holding the archives
    std::vector<std::string> archives;  // in download order
};

// Requests: the opcode is the first stored byte, the opcode field stays 0 (SendPacket sets it).
Packet MakeVersionRequest();
Packet MakeDownloadInfoRequest(std::uint16_t clientVersion);

// Replies: the payload of a packet whose opcode field is set.
Packet MakeVersionReply(const VersionReply& reply);
Packet MakeDownloadInfoReply(const DownloadInfoReply& reply);
// Read from the packet's current read position; missing fields read as 0 or empty.
VersionReply ReadVersionReply(Packet packet);
DownloadInfoReply ReadDownloadInfoReply(Packet packet);

// Cuts at every colon and drops empty pieces: "host:21" -> {"host", "21"}, ":::" -> {}.
std::vector<std::string> SplitAtColon(std::string_view text);
// Decimal text as the C library's atoi reads it (sign, leading digits), truncated to 16 bits.
std::uint16_t PortFromText(const std::string& text);
// False for names that would lead out of the game folder: absolute, with a drive letter,
// or with a ".." component (either separator).
bool IsSafeArchiveName(std::string_view name);

}  // namespace net
