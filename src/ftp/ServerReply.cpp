/*
 * Splits a reply line into its kept text and its three-character code.
 */
#include "ftp/ServerReply.h"

namespace nsFTP {

bool CServerReply::Set(const std::wstring& text) {
    text_ = text;
    // Reset first, so a short or invalid text leaves IsValid false.
    code_.assign(3, L'\0');
    if (text.size() < 3) return false;
    const bool valid = text[0] >= L'1' && text[0] <= L'5' && text[1] >= L'0' && text[1] <= L'5';
    if (valid) code_ = text.substr(0, 3);
    return valid;
}

}  // namespace nsFTP
