// A local file as the end of an FTP transfer: downloads are written to it, uploads read from it.
#pragma once

#include <cstdio>
#include <string>

#include "ftp/FTPClient.h"

namespace nsFTP {

class CFile : public CFTPClient::ITransferNotification {
public:
    CFile() = default;
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens with an fopen mode ("ab", "wb", "rb", ...); false when the file cannot be opened.
    bool Open(const std::wstring& fileName, const std::wstring& mode);
    // Closes the file; false when buffered bytes could not be written out.
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }
    void SeekToEnd();
    // True once a write fell short (disk full, ...): the file then lacks data.
    bool HasWriteError() const { return writeError_; }

    std::wstring GetLocalName() const override { return fileName_; }
    std::int32_t GetLocalSize() const override;
    void SetLocalOffset(std::int32_t offset) override;
    void WriteReceived(const CFTPClient::TByteVector& buffer, std::int32_t count) override;
    void ReadForSend(CFTPClient::TByteVector& buffer, std::size_t capacity, std::int32_t& count) override;

private:
    std::FILE* file_ = nullptr;
    std::wstring fileName_;
    bool writeError_ = false;
};

}  // namespace nsFTP
