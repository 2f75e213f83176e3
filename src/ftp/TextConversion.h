// Conversions between the FTP client's wide strings and the 8-bit text on the wire and in file names.
#pragma once

#include <string>

namespace nsFTP {

// UTF-8; plain ASCII stays byte for byte.
std::string Narrow(const std::wstring& text);
// UTF-8 where the bytes form it; any other byte becomes the character of the same value.
std::wstring Widen(const std::string& text);

}  // namespace nsFTP
