// The launcher's own files: the list of names and MD5 digests fetched over HTTP, and the comparison with the files on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/UpdateSignature.h"

namespace launcher {

struct LauncherFileEntry {
    std::string name;    // relative to the game folder, as listed
    std::string digest;  // as listed, white space removed
};

// result: 0 the list was read, -1 the web server could not be reached, -2 the response was empty
// (or could not be read in full), -3 fewer than two pieces followed the first, -4 the list does not
// carry the publisher's signature (nothing of it is used).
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

// With the publisher's key: the list's signature "launcher.list.sig" is fetched from beside it, and only
// a list body (what follows the headers) signed under LauncherFileListName(listPath) is split; any other
// list, a missing signature included, gives -4. Without a key, as above.
LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath,
                                       const std::optional<PublicKey>& key,
                                       int timeoutSeconds = kLauncherFileListTimeoutSeconds);

// Splits a whole response (headers included) on "|", drops empty pieces and the first piece, and
// pairs the rest into name and digest. Names that would reach outside the game folder are left out;
// a last name with no digest is left out too (and logged).
LauncherFileList SplitLauncherFileList(std::string_view response);
// Same for the body alone (no headers before it): it is split as if headers stood before it, so a body
// that begins with "|" keeps its first name.
LauncherFileList SplitLauncherFileBody(std::string_view body);

// MD5 of the file's content as 32 upper-case hex digits; "" when the file cannot be opened or read.
std::string FileMd5Hex(const std::string& path);

// The name of the first entry whose file on disk has another digest (a missing file never matches).
std::optional<std::string> FirstMismatchingFile(const std::vector<LauncherFileEntry>& entries);

}  // namespace launcher
