// One FTP server reply: its full text and its three-character code.
#pragma once

#include <string>

namespace nsFTP {

class CServerReply {
public:
    // Stores the text; valid when it starts with a digit 1-5 and a digit 0-5 (the code's third
    // character is not examined). An invalid reply keeps its text but has an all-zero code.
    bool Set(const std::wstring& text);

    const std::wstring& Value() const { return text_; }
    const std::wstring& Code() const { return code_; }
    bool IsValid() const { return code_[0] != L'\0'; }
    // The reply class, '1' to '5', or '\0' for an invalid reply.
    wchar_t Class() const { return code_[0]; }

private:
    std::wstring text_;
    std::wstring code_ = std::wstring(3, L'\0');
};

}  // namespace nsFTP
