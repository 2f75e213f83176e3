// Writing the tool's outputs whole: a file appears complete under its name or not at all.
#pragma once

#include <string>
#include <string_view>

namespace publish {

// Writes `bytes` to a sibling temporary file and renames it over `path` (replacing an older one).
void WriteReplacing(const std::string& path, std::string_view bytes);

// Puts the finished file `temporary` in place as `path`, which must not exist yet; the temporary
// name is gone afterwards either way. Throws PublishError when `path` exists.
void MoveIntoPlaceWithoutOverwriting(const std::string& temporary, const std::string& path);

// A fresh sibling name for a file being written: "PATH.partial-PID".
std::string TemporaryNameFor(const std::string& path);

// A description of the last system error for a message: "PATH: reason".
std::string SystemError(const std::string& path);

}  // namespace publish
