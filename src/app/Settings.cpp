/*
 * Holds the process-wide settings and connection values, reads them from the INI settings file
 * with Boost.PropertyTree, and writes the client version back to it. LoadSettingsFrom fills a
 * fresh LauncherSettings and copies it out only after the file has parsed, so a failed read leaves
 * the old values in place. PrepareConnection then derives the update host, port and version from
 * them. WriteClientVersionTo rewrites the real file behind any link through a replacement file
 * that keeps its mode bits.
 */
#include "app/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "base/LauncherLog.h"
#include "patch/FileIo.h"

namespace launcher {

namespace pt = boost::property_tree;

LauncherSettings& Settings() {
    // Function-local statics are made on first use, so the settings exist before any load and hold
    // the type's defaults until LoadSettings succeeds.
    static LauncherSettings settings;
    return settings;
}

ConnectionSettings& Connection() {
    static ConnectionSettings connection;
    return connection;
}

std::optional<PublicKey> UpdateKeyToCheck(const UpdateKeySetting& setting) {
    // A malformed key gives no key, the same as a missing one, so the list is then fetched without
    // a signature check.
    if (setting.state != UpdateKeySetting::State::kSet) return std::nullopt;
    return setting.key;
}

std::optional<PublicKey> UpdateKeyToCheck() { return UpdateKeyToCheck(Settings().updateKey); }

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six hexadecimal digits, e.g. "5AC31E"; anything else gives the default key.
std::array<std::uint8_t, 3> ParseProtocolKey(const std::string& text) {
    // Any length but six, an empty setting included, keeps kDefaultProtocolKey.
    if (text.size() != 6) return kDefaultProtocolKey;
    std::array<std::uint8_t, 3> key{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return kDefaultProtocolKey;
        // For example, "C3" gives hi 12 and lo 3, so the byte is 12*16+3 = 195.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

// Blank or missing: not set. Otherwise it must be a key; the text around it may hold blanks.
UpdateKeySetting ParseUpdateKey(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // Only the blanks at the two ends are trimmed; if ParsePublicKey rejects the rest, the setting
    // is marked malformed rather than unset.
    const auto key = ParsePublicKey(std::string_view(text).substr(first, last - first + 1));
    if (!key) return {UpdateKeySetting::State::kMalformed, {}};
    return {UpdateKeySetting::State::kSet, *key};
}

}  // namespace

bool LoadSettingsFrom(const std::string& path, LauncherSettings& out) {
    pt::ptree tree;
    try {
        pt::ini_parser::read_ini(path, tree);
    } catch (const std::exception&) {
        return false;
    }
    LauncherSettings loaded;
    // A missing, zero or negative count gives no server hosts, and MakeConnection then keeps its
    // default update host.
    const int count = tree.get<int>("Server.Count", 0);
    // Only the first entry is used: a huge count must not fill the memory with copies of the default.
    const int kept = std::min(count, static_cast<int>(kMaxServerEntries));
    if (count > kept) LOG_WARN("Server.Count is {}; the first {} entries are kept", count, kept);
    for (int i = 0; i < kept; ++i) {
        char key[255];
        std::snprintf(key, sizeof key, "Server.IP%d", i);
        // Entries are numbered from IP0; a missing IPn falls back to the default host.
        loaded.serverHosts.push_back(tree.get<std::string>(key, kDefaultServerHost));
    }
    loaded.serverPort = tree.get<int>("Server.Port", kDefaultServerPort);
    loaded.clientVersion = tree.get<int>("Version.Files", kDefaultClientVersion);
    loaded.registrationSite = tree.get<std::string>("Join.Registration site", kDefaultRegistrationSite);
    loaded.packResources = tree.get<bool>("Hdr.Status", true);
    loaded.ftpPassword = tree.get<std::string>("Ftp.Password", kDefaultFtpPassword);
    loaded.protocolKey = ParseProtocolKey(tree.get<std::string>("Protocol.Key", ""));
    loaded.updateKey = ParseUpdateKey(tree.get<std::string>("Update.PublicKey", ""));
    loaded.programCommandLine = tree.get<std::string>("Launch.CommandLine", kDefaultProgramCommandLine);
    loaded.windowsRunner = tree.get<std::string>("Launch.Runner", "");
    // The move happens only after every field has been read, so out is never left half updated.
    out = std::move(loaded);
    return true;
}

bool LoadSettings() { return LoadSettingsFrom(kSettingsFile, Settings()); }

ConnectionSettings MakeConnection(const LauncherSettings& settings) {
    ConnectionSettings connection;
    if (!settings.serverHosts.empty()) connection.updateHost = settings.serverHosts.front();
    connection.updatePort = std::to_string(settings.serverPort);
    // The version wraps into 16 bits: 65537 gives 1, and -1 becomes 4294967295 and then 65535.
    connection.currentVersion = static_cast<std::uint16_t>(static_cast<std::uint32_t>(settings.clientVersion) % 65536u);
    return connection;
}

void PrepareConnection() { Connection() = MakeConnection(Settings()); }

bool WriteClientVersionTo(const std::string& path, std::uint16_t version) {
    // Server.ini may be a link to the real file: the real file is the one to replace.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        const int error = errno;
        LOG_WARN("Cannot find {} to record the client version (errno {})", path, error);
        return false;
    }
    const std::string target = resolved;
    std::free(resolved);

    std::string bytes;
    try {
        pt::ptree tree;
        pt::ini_parser::read_ini(target, tree);
        // Only Version.Files changes, but write_ini produces the whole file again from the tree,
        // so comments in the file are not kept.
        tree.put("Version.Files", static_cast<unsigned>(version));
        std::ostringstream text;
        pt::ini_parser::write_ini(text, tree);
        bytes = text.str();
    } catch (const std::exception&) {
        LOG_WARN("Cannot read {} to record the client version", target);
        return false;
    }

    // A file this process may not write stays as it is, even where the folder would let a new file
    // take its place.
    struct stat info {};
    // Opening for writing checks permission on the file itself, and the descriptor supplies the
    // mode that the replacement copies.
    const FileDescriptor writable(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!writable.valid() || ::fstat(writable.get(), &info) != 0) {
        const int error = errno;
        LOG_WARN("{} is not writable; the client version {} is not recorded (errno {})", target, version, error);
        return false;
    }
    ReplacementFile replacement(target);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits of the file being
    // replaced.
    if (!replacement.Create(info.st_mode & 07777) || !WriteAll(replacement.fd(), bytes.data(), bytes.size()) ||
        !replacement.Commit(true)) {
        const int error = errno;
        LOG_WARN("Cannot write {}; the client version {} is not recorded (errno {})", target, version, error);
        return false;
    }
    return true;
}

bool WriteClientVersion(std::uint16_t version) { return WriteClientVersionTo(kSettingsFile, version); }

}  // namespace launcher
