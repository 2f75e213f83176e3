/*
 * Walks a folder recursively to build the launcher-file list. Each regular file that is not
 * skipped gets its name relative to the folder and its MD5, and the entries are sorted by name.
 * FormatLauncherFileList then joins them with '|' after a title line, so names holding '|' or
 * control characters are refused first.
 */
#include "LauncherFileList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "FileDigest.h"
#include "PublishError.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

bool CarriedByTheList(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '|' || byte < 0x20 || byte == 0x7F;
    });
}

// Made absolute and canonical so that a skipped path given relatively or through links still
// matches a walked path; if that fails, the path is compared as given.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    return error ? path : resolved;
}

}  // namespace

std::vector<ListedFile> ListLauncherFiles(const std::string& folder, const std::vector<std::string>& skipped) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw PublishError(folder + " is not a folder");
    std::vector<fs::path> skippedPaths;
    for (const auto& path : skipped) skippedPaths.push_back(Resolved(path));

    std::vector<ListedFile> files;
    fs::recursive_directory_iterator walk(folder, error);
    // The iterator reports errors through `error`, which ends the loop and becomes a PublishError
    // below.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (!walk->is_regular_file(error)) continue;
        const fs::path path = walk->path();
        if (std::find(skippedPaths.begin(), skippedPaths.end(), Resolved(path)) != skippedPaths.end()) continue;
        // Names use '/' whatever the platform: FOLDER/maps/a.pak is listed as "maps/a.pak".
        const std::string name = path.lexically_relative(folder).generic_string();
        if (!CarriedByTheList(name))
            throw PublishError("'" + name + "': a launcher file's name may hold no '|' and no control character");
        const auto digest = FileMd5UpperHex(path.string());
        if (!digest) throw PublishError(path.string() + " cannot be read");
        files.push_back({name, *digest});
    }
    if (error) throw PublishError(folder + ": " + error.message());
    if (files.empty()) throw PublishError(folder + " holds no files to list");
    // Plain string comparison gives byte order, so the same tree always yields the same list.
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    return files;
}

std::string FormatLauncherFileList(const std::vector<ListedFile>& files) {
    std::string text = "Zentrel launcher files\n";
    for (const auto& file : files) text += "|" + file.name + "|" + file.digest + "\n";
    return text;
}

}  // namespace publish
