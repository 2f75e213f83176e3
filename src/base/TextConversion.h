// Conversions between the wide texts of the window and the FTP client and the UTF-8 text everywhere else.
#pragma once

#include <string>

namespace launcher {

// UTF-8; plain ASCII stays byte for byte; a value that is no character becomes "?".
std::string Narrow(const std::wstring& text);
// UTF-8 where the bytes form it; any other byte becomes the character of the same value.
std::wstring Widen(const std::string& text);

}  // namespace launcher
