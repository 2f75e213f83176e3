// The launcher-file list the launchers fetch over HTTP: each launcher file's name and MD5 digest.
#pragma once

#include <string>
#include <vector>

namespace publish {

struct ListedFile {
    std::string name;    // relative to the folder, "/" between folder levels
    std::string digest;  // MD5, 32 upper-case hexadecimal digits
};

// Every regular file under `folder` (links to files followed, links to folders not), in byte order of their names, except
// the files named in `skipped` (the list being written and its signature, when they lie inside).
// Throws PublishError for a name the list cannot carry ("|" or a control character), an unreadable
// file, or a folder with no files at all (the launchers would take such a list for a failed fetch).
std::vector<ListedFile> ListLauncherFiles(const std::string& folder, const std::vector<std::string>& skipped);

// The list's text: a title line, then "|NAME|DIGEST" per file, one per line. Launchers drop
// everything before the first "|" (the HTTP headers, here also the title), split the rest on "|" and
// remove white space from the digests.
std::string FormatLauncherFileList(const std::vector<ListedFile>& files);

}  // namespace publish
