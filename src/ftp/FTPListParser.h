// Turns one line of an FTP directory listing (EPLF, UNIX, VMS or MS-DOS style) into a list entry.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/FTPClient.h"
#include "ftp/ListEntry.h"

namespace nsFTP {

class CFTPListParser : public CFTPClient::IFileListParser {
public:
    CFTPListParser() = default;

    // False when the line is not an entry (a total line, a blank line, text of an unknown style).
    bool ParseLine(CListEntry& entry, const std::wstring& line) override;

    // Fixes "now" (seconds since 1970 UTC) for guessing the year of recent UNIX entries; by
    // default the system clock is read once, on first need.
    void SetCurrentTime(std::int64_t now);

private:
    bool ParseEplf(CListEntry& entry, const std::wstring& line) const;
    bool ParseUnix(CListEntry& entry, const std::wstring& line);
    bool ParseVms(CListEntry& entry, const std::wstring& line) const;
    bool ParseMsDos(CListEntry& entry, const std::wstring& line) const;

    std::int64_t ToTime(std::int64_t year, int month, std::int64_t day) const;
    // The time of a month, day, hour and minute shown without a year: the first year from last
    // year on that puts it less than 350 days before now, or after now.
    std::int64_t GuessTime(int month, std::int64_t day, std::int64_t hour, std::int64_t minute);
    std::int64_t Now();

    std::int64_t baseTime_ = 0;
    std::int32_t currentYear_ = -1;
    std::int64_t now_ = -1;
};

}  // namespace nsFTP
