/*
 * Turns the failed operation's message and an error code into display text; the wide-string
 * overload formats into a fixed 512-place buffer through the buffer overload, which refuses any
 * buffer too small for the whole text.
 */
#include "ftp/BlockingSocketException.h"

#include <cerrno>
#include <cwchar>
#include <utility>

namespace nsSocket {

// errno is read during construction, so a call made before the throw can change the code this
// exception records.
CBlockingSocketException::CBlockingSocketException(std::wstring message)
    : errorCode_(errno), message_(std::move(message)) {}

CBlockingSocketException::CBlockingSocketException(std::wstring message, std::int32_t errorCode)
    : errorCode_(errorCode), message_(std::move(message)) {}

bool CBlockingSocketException::GetErrorText(wchar_t* buffer, std::size_t capacity, unsigned*) const {
    // " error 0x" plus eight digits plus the terminator need 18 more places; " error" and the terminator 7.
    const std::size_t required = message_.size() + (errorCode_ != 0 ? 18 : 7);
    if (buffer == nullptr || capacity < required) return false;
    if (errorCode_ != 0)
        std::swprintf(buffer, capacity, L"%ls error 0x%08x", message_.c_str(),
                      static_cast<unsigned>(errorCode_));
    else
        std::swprintf(buffer, capacity, L"%ls error", message_.c_str());
    return true;
}

std::wstring CBlockingSocketException::GetErrorText() const {
    wchar_t buffer[512] = {};
    // With a nonzero code, a message longer than 494 characters yields an empty string.
    if (!GetErrorText(buffer, 512)) return {};
    return buffer;
}

}  // namespace nsSocket
