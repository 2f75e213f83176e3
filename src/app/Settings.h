// Server.ini: the launcher's settings, the connection settings derived from them, and the client-version write-back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/UpdateSignature.h"

namespace launcher {

inline constexpr const char* kSettingsFile = "Server.ini";

// Defaults for keys that are missing or cannot be converted.
inline constexpr std::int32_t kDefaultServerPort = 15100;
inline constexpr std::int32_t kDefaultClientVersion = 1534;
// Only the first server entry is used; a larger Server.Count keeps this many.
inline constexpr std::size_t kMaxServerEntries = 16;
inline constexpr const char* kDefaultServerHost = "127.0.0.1";
inline constexpr const char* kDefaultRegistrationSite = "https://www.ardenhold.com";
inline constexpr const char* kDefaultFtpPassword = "player@zentrel.com";
inline constexpr std::array<std::uint8_t, 3> kDefaultProtocolKey{0x5A, 0xC3, 0x1E};
// The command line every started program gets: two words, the first standing in for the program's own name.
inline constexpr const char* kDefaultProgramCommandLine = "zentrel 1";

// The publisher's key that updates must be signed with ([Update] PublicKey). Not set: updates are
// installed unchecked, as before signing existed. Set but not a key: no update may be installed at all,
// since treating it as unset would silently drop the protection the operator asked for.
struct UpdateKeySetting {
    enum class State { kNotSet, kSet, kMalformed };
    State state = State::kNotSet;
    PublicKey key;  // meaningful in state kSet only
};

// The key updates are checked with: set only in state kSet.
std::optional<PublicKey> UpdateKeyToCheck(const UpdateKeySetting& setting);

struct LauncherSettings {
    std::vector<std::string> serverHosts;
    std::int32_t serverPort = 0;
    std::int32_t clientVersion = 0;
    std::string registrationSite;
    bool packResources = false;
    // Values the protocol and the FTP logon need; optional keys with built-in defaults.
    std::string ftpPassword;
    std::array<std::uint8_t, 3> protocolKey = kDefaultProtocolKey;
    UpdateKeySetting updateKey;
    // Program starts; these hold their defaults even before Server.ini is read (a new launcher
    // takes over before that).
    std::string programCommandLine = kDefaultProgramCommandLine;
    std::string windowsRunner;  // runs Windows programs; empty: "wine" from PATH
};

struct ConnectionSettings {
    std::string updateHost;
    std::string updatePort;
    std::uint16_t currentVersion = 0;
};

// The process-wide settings, filled once at start-up and only read afterwards.
LauncherSettings& Settings();
ConnectionSettings& Connection();
// UpdateKeyToCheck for Settings().
std::optional<PublicKey> UpdateKeyToCheck();

// Reads "Server.ini" from the working directory into Settings(); false (and Settings() untouched)
// when the file is missing or its syntax is rejected.
bool LoadSettings();
// Same for any file and target; used by LoadSettings and by tests.
bool LoadSettingsFrom(const std::string& path, LauncherSettings& out);

// Fills Connection() from Settings(). With no server entry the update host stays empty,
// which the update session reports as an unreachable server.
void PrepareConnection();
ConnectionSettings MakeConnection(const LauncherSettings& settings);

// Sets Version.Files in "Server.ini"; the file is replaced in one step, so an interrupted
// write leaves the old file whole. A link is followed: its target gets the new content and keeps
// its permission bits. A file the process may not write stays as it is. Failures are logged.
bool WriteClientVersion(std::uint16_t version);
bool WriteClientVersionTo(const std::string& path, std::uint16_t version);

}  // namespace launcher
