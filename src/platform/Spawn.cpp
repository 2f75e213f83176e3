#include "platform/Spawn.h"

#include <cerrno>

namespace platform {

int SpawnProcess(const std::string&, const std::vector<std::string>&, bool) { return ENOSYS; }

std::optional<std::string> FindOnPath(const std::string&) { return std::nullopt; }

}  // namespace platform
