// MD5 digests of whole files, in the form the launcher compares: 32 upper-case hexadecimal digits.
#pragma once

#include <optional>
#include <string>

namespace publish {

// The file's MD5, read in blocks; nothing when it cannot be read.
std::optional<std::string> FileMd5UpperHex(const std::string& path);

}  // namespace publish
