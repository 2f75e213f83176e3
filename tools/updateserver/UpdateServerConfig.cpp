/*
 * Reads the INI file through Boost's property tree, starts from the defaults in UpdateServerConfig
 * and replaces each entry that is present after checking its range or form. The first bad entry
 * throws ConfigError naming its key. The number, text and host:port readers all use CommentHint,
 * so a value carrying a trailing " ; note" fails with a message that says why. After loading,
 * ArchiveChainWarnings reports gaps in the version-to-archive map, and ArchivesFrom walks the same
 * map to build one client's patch list.
 */
#include "UpdateServerConfig.h"

#include <algorithm>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "net/UpdateMessages.h"

namespace updateserver {

namespace {

using boost::property_tree::ptree;

// The reply strings carry a 16-bit length, and a whole reply must fit one frame.
constexpr std::size_t kLongestText = 1024;

// Values are taken as they stand, up to the end of the line; a ";" comment after a value becomes part
// of it. Said in the message, since the value then looks right in the file.
std::string CommentHint(const std::string& text) {
    // A hint is given only when the ";" follows a space or tab, so "60 ; seconds" gets one while
    // "a;b" and a value starting with ";" do not.
    const auto semicolon = text.find(';');
    if (semicolon == std::string::npos || semicolon == 0 || (text[semicolon - 1] != ' ' && text[semicolon - 1] != '\t'))
        return {};
    return " (the value is \"" + text + "\": a ; comment must stand on a line of its own)";
}

// The whole text must be consumed by std::stol. For example "12x" stops after two of three
// characters and is rejected, and so is "60 ; s". A value out of [low, high] is rejected too.
long ParseNumber(const std::string& key, const std::string& text, long low, long high) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 10);
    } catch (const std::exception&) {
        // Text with no digits, or beyond the range of long, makes std::stol throw; a zero count
        // lets the check below report it like any other malformed value.
        used = 0;
    }
    if (text.empty() || used != text.size() || value < low || value > high)
        throw ConfigError(key + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                          CommentHint(text));
    return value;
}

// A missing key yields the fallback without a range check. A key that is present but empty reaches
// ParseNumber and is rejected.
long ReadNumber(const ptree& tree, const std::string& key, long low, long high, long fallback) {
    const auto text = tree.get_optional<std::string>(key);
    return text ? ParseNumber(key, *text, low, high) : fallback;
}

// A missing key and an empty one are treated alike. Unlike the number readers, a trailing comment
// is an error of its own here, not just an appended hint.
std::string ReadText(const ptree& tree, const std::string& key, bool required) {
    const std::string text = tree.get<std::string>(key, "");
    if (required && text.empty()) throw ConfigError(key + " is missing");
    if (text.size() > kLongestText) throw ConfigError(key + " is longer than " + std::to_string(kLongestText) + " bytes");
    if (const std::string hint = CommentHint(text); !hint.empty()) throw ConfigError(key + " holds a comment" + hint);
    return text;
}

// host or host:port, the form the launcher splits at the colon.
void CheckHostAndPort(const std::string& key, const std::string& text, bool portRequired) {
    // One piece is a bare host and two are host and port; any other count is rejected. Only the
    // error thrown by the port check matters, and its value is dropped.
    const auto pieces = net::SplitAtColon(text);
    if (pieces.empty() || pieces.size() > 2 || (portRequired && pieces.size() != 2))
        throw ConfigError(key + " must be " + (portRequired ? "host:port" : "host or host:port") + CommentHint(text));
    if (pieces.size() == 2) ParseNumber(key + " port", pieces[1], 1, 65535);
}

}  // namespace

// Parser errors are rethrown as ConfigError so callers catch one exception type for every bad
// file.
UpdateServerConfig LoadUpdateServerConfig(const std::string& path) {
    ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(path, tree);
    } catch (const boost::property_tree::ini_parser_error& error) {
        throw ConfigError(error.what());
    }

    UpdateServerConfig config;
    // An absent Listen.Address keeps the default; one present but empty is refused.
    config.address = tree.get<std::string>("Listen.Address", config.address);
    if (config.address.empty()) throw ConfigError("Listen.Address is empty (0.0.0.0 listens on every address)");
    if (const std::string hint = CommentHint(config.address); !hint.empty())
        throw ConfigError("Listen.Address holds a comment" + hint);
    config.port = static_cast<std::uint16_t>(ReadNumber(tree, "Listen.Port", 0, 65535, config.port));
    // The key is replaced only when the entry exists, so the default key stays otherwise.
    if (const auto keyText = tree.get_optional<std::string>("Protocol.Key")) {
        const auto key = net::ParseScrambleKey(*keyText);
        if (!key) throw ConfigError("Protocol.Key must be six hexadecimal digits" + CommentHint(*keyText));
        config.key = *key;
    }
    config.idleSeconds = static_cast<int>(ReadNumber(tree, "Protocol.IdleSeconds", 1, 86400, config.idleSeconds));

    config.connectionSeconds =
        static_cast<int>(ReadNumber(tree, "Limits.ConnectionSeconds", 1, 86400, config.connectionSeconds));
    config.requestsPerConnection =
        static_cast<int>(ReadNumber(tree, "Limits.RequestsPerConnection", 1, 1000000, config.requestsPerConnection));
    config.connections = static_cast<int>(ReadNumber(tree, "Limits.Connections", 1, 1000000, config.connections));
    // Limits.Connections must be read first because it bounds this entry. With Connections=10, an
    // absent ConnectionsPerAddress becomes 10 rather than 32, and ConnectionsPerAddress=20 is an
    // error.
    config.connectionsPerAddress = static_cast<int>(ReadNumber(tree, "Limits.ConnectionsPerAddress", 1, config.connections,
                                                               std::min(config.connectionsPerAddress, config.connections)));

    config.logFile = ReadText(tree, "Log.File", false);
    config.logFileBytes = ReadNumber(tree, "Log.FileBytes", 4096, 1L << 40, config.logFileBytes);
    config.logFiles = static_cast<int>(ReadNumber(tree, "Log.Files", 0, 1000, config.logFiles));
    config.logSummarySeconds =
        static_cast<int>(ReadNumber(tree, "Log.SummarySeconds", 1, 3600, config.logSummarySeconds));

    // The fallback 0 lies outside the allowed range, so a 0 afterwards can only mean the entry was
    // absent; an explicit 0 already fails inside ParseNumber.
    config.clientVersion = static_cast<std::uint16_t>(ReadNumber(tree, "Client.Version", 1, 65535, 0));
    if (config.clientVersion == 0) throw ConfigError("Client.Version is missing");
    config.checkServer = ReadText(tree, "Client.CheckServer", true);
    CheckHostAndPort("Client.CheckServer", config.checkServer, true);
    config.listPath = ReadText(tree, "Client.ListPath", true);
    config.launcherFtpServer = ReadText(tree, "Client.LauncherFtpServer", true);
    CheckHostAndPort("Client.LauncherFtpServer", config.launcherFtpServer, false);

    config.ftpServer = ReadText(tree, "Patches.FtpServer", true);
    CheckHostAndPort("Patches.FtpServer", config.ftpServer, false);
    config.patchFolder = ReadText(tree, "Patches.Folder", true);

    if (const auto archives = tree.get_child_optional("Archives")) {
        // Each key under [Archives] is a version number, and its value is the archive that brings
        // that version.
        for (const auto& [versionText, value] : *archives) {
            const std::string key = "Archives." + versionText;
            const auto version = static_cast<std::uint16_t>(ParseNumber(key, versionText, 1, 65535));
            const std::string name = value.get_value<std::string>();
            if (name.empty() || name.size() > kLongestText || !net::IsSafeArchiveName(name) ||
                name.find_first_of("/\\") != std::string::npos)
                throw ConfigError(key + " must be a plain file name");
            if (const std::string hint = CommentHint(name); !hint.empty())
                throw ConfigError(key + " holds a comment" + hint);
            // An archive for exactly Client.Version is allowed; only later versions are refused.
            if (version > config.clientVersion)
                throw ConfigError(key + " is above the published Client.Version");
            // Keys that parse to the same version, such as "5" and "05", overwrite each other; the
            // later entry wins.
            config.archives[version] = name;
        }
    }
    return config;
}

// The count runs in 32 bits so that a Client.Version of 65535 ends the loop instead of wrapping.
std::vector<std::string> ArchiveChainWarnings(const UpdateServerConfig& config) {
    const std::string published = std::to_string(config.clientVersion);
    if (config.archives.empty())
        return {"no [Archives]: only clients at version " + published + " are served; older ones get no patch list"};
    std::vector<std::string> warnings;
    // Gaps are counted from just above the lowest configured version. For example, archives {3, 5}
    // with Client.Version 6 check 4, 5 and 6, and warn about 4 and 6.
    for (std::uint32_t version = std::uint32_t{config.archives.begin()->first} + 1; version <= config.clientVersion;
         ++version) {
        if (config.archives.count(static_cast<std::uint16_t>(version))) continue;
        warnings.push_back("Archives." + std::to_string(version) + " is missing: clients below version " +
                           std::to_string(version) + " get no patch list to " + published);
    }
    return warnings;
}

// When `from` is at or above clientVersion the loop never runs and the list is empty. For example,
// from 3 with clientVersion 5 and archives {4, 5} gives both names in order, while archives {5}
// alone gives nothing.
std::optional<std::vector<std::string>> UpdateServerConfig::ArchivesFrom(std::uint16_t from) const {
    std::vector<std::string> names;
    for (std::uint32_t version = std::uint32_t{from} + 1; version <= clientVersion; ++version) {
        const auto found = archives.find(static_cast<std::uint16_t>(version));
        if (found == archives.end()) return std::nullopt;
        names.push_back(found->second);
    }
    return names;
}

}  // namespace updateserver
