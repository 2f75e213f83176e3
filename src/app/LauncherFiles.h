// The launcher's own files: the list of names and MD5 digests fetched over HTTP, and the comparison with the files on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct LauncherFileEntry {
    std::string name;    // relative to the game folder, as listed
    std::string digest;  // as listed, white space removed
};

// result: 0 the list was read, -1 the web server could not be reached, -2 the response was empty
// (or could not be read in full), -3 fewer than two pieces followed the first.
struct LauncherFileList {
    std::int8_t result = 0;
    std::vector<LauncherFileEntry> entries;
};

// The longest response the list may have, and how long the web server may stay silent.
inline constexpr std::size_t kLauncherFileListLimit = 1024 * 1024;
inline constexpr int kLauncherFileListTimeoutSeconds = 30;

// Fetches the list with an HTTP GET of `listPath` from host:port and splits it. The response is read
// until the server closes the connection; one that grows past kLauncherFileListLimit, or that stalls
// for kLauncherFileListTimeoutSeconds, counts as empty (-2).
LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath);
// Same with another silence limit; used by tests.
LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath,
                                       int timeoutSeconds);

// Splits a whole response (headers included) on "|", drops empty pieces and the first piece, and
// pairs the rest into name and digest. Names that would reach outside the game folder are left out;
// a last name with no digest is left out too (and logged).
LauncherFileList SplitLauncherFileList(std::string_view response);

// MD5 of the file's content as 32 upper-case hex digits; "" when the file cannot be opened or read.
std::string FileMd5Hex(const std::string& path);

// The name of the first entry whose file on disk has another digest (a missing file never matches).
std::optional<std::string> FirstMismatchingFile(const std::vector<LauncherFileEntry>& entries);

}  // namespace launcher
