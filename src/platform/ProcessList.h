// Looking for running processes by executable name, through /proc.
#pragma once

#include <string>

namespace platform {

// True when a process whose executable file name (without any folder) is exactly `name` runs,
// compared case-sensitively. False when the process list cannot be read.
bool IsProcessRunning(const std::string& name);

}  // namespace platform
