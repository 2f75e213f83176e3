// A patch archive made from two game trees: the files added or changed, each with its folders before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace publish {

struct TreeChanges {
    // Archive entry names in archive order: a folder ("NAME/") before anything inside it; files
    // added or changed in the new tree; folders that hold such a file or are new themselves.
    std::vector<std::string> entries;
    // Files and folders ("NAME/") of the old tree that the new one lacks. A patch archive can only
    // add and replace, so these stay on the players' machines.
    std::vector<std::string> deleted;
};

// Compares the trees by content. Throws PublishError for what an archive cannot express or the
// launchers cannot unpack: a file turned into a folder or back, a name with "\" or a control
// character, a name longer than 511 bytes, or anything but files and folders.
TreeChanges CompareTrees(const std::string& oldTree, const std::string& newTree);

// "PREFIX" + the version in four digits + ".zip" ("Ardenhold1536.zip"): the launchers take the
// version an archive brings from the four characters before ".zip". Throws PublishError for a
// version outside 1..9999 or a prefix that is not a plain file name.
std::string PatchArchiveName(std::string_view prefix, int version);

// Writes the entries, taken from `newTree`, into a new ZIP archive at `archivePath` (deflated files,
// stored folders, modification times and Unix permissions kept). Throws PublishError.
void WritePatchArchive(const std::string& newTree, const std::vector<std::string>& entries,
                       const std::string& archivePath);

}  // namespace publish
