// The publisher's secret key file: created once, readable by its owner only, read by every signing command.
#pragma once

#include <string>

#include "patch/UpdateSignature.h"

namespace publish {

// Writes the key to a new file with permissions 0600 whatever the umask. An existing file (or link)
// of that name is never replaced: that would lose the key the players trust. Throws PublishError.
void CreateSecretKeyFile(const std::string& path, const launcher::SigningKey& key);

// Reads the key file. `warning` is set when others than its owner may read it. Throws PublishError.
launcher::SigningKey LoadSecretKeyFile(const std::string& path, std::string& warning);

}  // namespace publish
