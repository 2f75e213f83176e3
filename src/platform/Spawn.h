// Starting another program: posix_spawn in the working directory, with our environment and no inherited descriptors.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `file` with `argv` (argv[0] first). With searchPath the file is looked up on PATH when it
// has no "/". Only standard input, output and error are passed on. Returns 0 when the program was
// started, else the errno-like code of the failure (ENOENT for a missing file). The child is not
// waited for: it lives on after the launcher ends.
int SpawnProcess(const std::string& file, const std::vector<std::string>& argv, bool searchPath = false);

// The path of an executable named `name` on PATH, if there is one.
std::optional<std::string> FindOnPath(const std::string& name);

}  // namespace platform
