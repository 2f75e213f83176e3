// The one exception type of the FTP socket layer: the failed operation and the system error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nsSocket {

class CBlockingSocketException {
public:
    // Takes the error code from errno at the moment of construction.
    explicit CBlockingSocketException(std::wstring message);
    CBlockingSocketException(std::wstring message, std::int32_t errorCode);
    virtual ~CBlockingSocketException() = default;

    // "<message> error 0x%08x", or "<message> error" when the code is 0; empty when it does not fit 512.
    virtual std::wstring GetErrorText() const;
    // Writes the text into buffer when capacity (in wide characters, terminator included) is large
    // enough; otherwise leaves the buffer untouched and returns false. helpContext is ignored.
    virtual bool GetErrorText(wchar_t* buffer, std::size_t capacity, unsigned* helpContext = nullptr) const;

    std::int32_t GetErrorCode() const { return errorCode_; }
    const std::wstring& GetMessage() const { return message_; }

private:
    std::int32_t errorCode_;
    std::wstring message_;
};

}  // namespace nsSocket
