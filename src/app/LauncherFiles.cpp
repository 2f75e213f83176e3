#include "app/LauncherFiles.h"

namespace launcher {

LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath) {
    return FetchLauncherFileList(host, port, listPath, kLauncherFileListTimeoutSeconds);
}

LauncherFileList FetchLauncherFileList(const std::string&, const std::string&, const std::string&, int) {
    return LauncherFileList{-1, {}};
}

LauncherFileList SplitLauncherFileList(std::string_view) { return LauncherFileList{-2, {}}; }

std::string FileMd5Hex(const std::string&) { return {}; }

std::optional<std::string> FirstMismatchingFile(const std::vector<LauncherFileEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    return entries.front().name;
}

}  // namespace launcher
