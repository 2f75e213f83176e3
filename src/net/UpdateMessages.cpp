/*
 * Writes and reads the two update messages field by field through Packet. A writer and its reader
 * must keep the same field order.
 */
#include "net/UpdateMessages.h"

#include <cctype>
#include <cstdlib>

namespace net {

// The opcode goes into the payload itself here, unlike the reply builders.
Packet MakeVersionRequest() {
    Packet packet;
    packet.WriteUInt8(kVersionOpcode);
    return packet;
}

Packet MakeDownloadInfoRequest(std::uint16_t clientVersion) {
    Packet packet;
    packet.WriteUInt8(kDownloadInfoOpcode);
    packet.WriteUInt16(clientVersion);
    return packet;
}

Packet MakeVersionReply(const VersionReply& reply) {
    Packet packet;
    packet.opcode = kVersionOpcode;
    packet.WriteUInt16(reply.serverVersion);
    packet.WriteString(reply.checkServer);
    packet.WriteString(reply.listPath);
    packet.WriteString(reply.launcherFtpServer);
    packet.WriteString(reply.spare);
    return packet;
}

Packet MakeDownloadInfoReply(const DownloadInfoReply& reply) {
    Packet packet;
    packet.opcode = kDownloadInfoOpcode;
    packet.WriteString(reply.ftpServer);
    packet.WriteString(reply.path);
    // The count is written as 16 bits, so only up to 65535 names round-trip.
    packet.WriteUInt16(static_cast<std::uint16_t>(reply.archives.size()));
    for (const auto& name : reply.archives) packet.WriteString(name);
    return packet;
}

VersionReply ReadVersionReply(Packet packet) {
    VersionReply reply;
    reply.serverVersion = packet.ReadUInt16();
    packet.ReadString(reply.checkServer).ReadString(reply.listPath).ReadString(reply.launcherFtpServer).ReadString(reply.spare);
    return reply;
}

DownloadInfoReply ReadDownloadInfoReply(Packet packet) {
    DownloadInfoReply reply;
    packet.ReadString(reply.ftpServer).ReadString(reply.path);
    const std::uint16_t count = packet.ReadUInt16();
    // The list is sized from the count read, then each name is read in order.
    reply.archives.resize(count);
    for (auto& name : reply.archives) packet.ReadString(name);
    return reply;
}

std::vector<std::string> SplitAtColon(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The loop test is <= so that the piece after the last colon is still cut: "a::b" gives "a"
    // and "b".
    while (start <= text.size()) {
        const std::size_t colon = text.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? text.size() : colon;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return pieces;
}

std::uint16_t PortFromText(const std::string& text) {
    // strtol instead of atoi: the same digits, but no undefined behaviour on overflow.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Example: "70000" gives 70000 & 0xFFFF = 4464, "-1" gives 65535, and "abc" gives 0.
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFF);
}

bool IsSafeArchiveName(std::string_view name) {
    if (name.empty()) return true;  // a missing name is the caller's to judge
    if (name.front() == '/' || name.front() == '\\') return false;
    // Rejects names like "C:x".
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    std::size_t start = 0;
    // Whole components are compared: "data/../x" is rejected, while "a..b" is allowed.
    while (start <= name.size()) {
        const std::size_t separator = name.find_first_of("/\\", start);
        const std::size_t end = separator == std::string_view::npos ? name.size() : separator;
        if (name.substr(start, end - start) == "..") return false;
        if (separator == std::string_view::npos) break;
        start = separator + 1;
    }
    return true;
}

}  // namespace net
