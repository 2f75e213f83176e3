/*
 * Wraps one C stdio stream as both the sink and the source of an FTP transfer. Open closes any
 * earlier stream first and then opens the new one. WriteReceived appends downloaded chunks,
 * ReadForSend fills upload chunks, and Close or the destructor releases the stream. A short write,
 * or a write with no stream open, sets a sticky flag that only Open clears, so a download can
 * check afterwards whether all its bytes landed.
 */
#include "ftp/FTPFile.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>

#include "ftp/TextConversion.h"

namespace nsFTP {

CFile::~CFile() {
    Close();
}

bool CFile::Open(const std::wstring& fileName, const std::wstring& mode) {
    Close();
    fileName_ = fileName;
    writeError_ = false;
    file_ = std::fopen(Narrow(fileName).c_str(), Narrow(mode).c_str());
    return file_ != nullptr;
}

bool CFile::Close() {
    if (file_ == nullptr) return true;
    // file_ is cleared even when fclose reports failure, because the stream is released either
    // way.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

void CFile::SeekToEnd() {
    if (file_) ::fseeko(file_, 0, SEEK_END);
}

// The position is saved, the stream is moved to its end to measure the size, and the position is
// restored, so reads and writes continue where they were. A size above INT32_MAX is reported as
// INT32_MAX.
std::int32_t CFile::GetLocalSize() const {
    if (file_ == nullptr) return 0;
    const off_t previous = ::ftello(file_);
    ::fseeko(file_, 0, SEEK_END);
    const off_t size = ::ftello(file_);
    ::fseeko(file_, previous, SEEK_SET);
    return static_cast<std::int32_t>(std::clamp<off_t>(size, 0, INT32_MAX));
}

void CFile::SetLocalOffset(std::int32_t offset) {
    if (file_) ::fseeko(file_, offset, SEEK_SET);
}

void CFile::WriteReceived(const CFTPClient::TByteVector& buffer, std::int32_t count) {
    if (count <= 0) return;
    // Bytes that arrive with no file to take them are lost, which the download must not pass over.
    if (file_ == nullptr) {
        writeError_ = true;
        return;
    }
    const auto size = std::min(static_cast<std::size_t>(count), buffer.size());
    if (std::fwrite(buffer.data(), 1, size, file_) != size) writeError_ = true;
}

void CFile::ReadForSend(CFTPClient::TByteVector& buffer, std::size_t capacity, std::int32_t& count) {
    count = 0;
    if (file_ == nullptr) return;
    const std::size_t size = std::min({capacity, buffer.size(), static_cast<std::size_t>(INT32_MAX)});
    count = static_cast<std::int32_t>(std::fread(buffer.data(), 1, size, file_));
}

}  // namespace nsFTP
