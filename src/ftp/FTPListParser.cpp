/*
 * Turns one line of an FTP directory listing into a CListEntry, choosing a parser from the line's
 * shape. Lines starting with '+' are EPLF, lines starting with a Unix file-type letter are Unix
 * style, and other lines are read as VMS if they contain ';' or as MS-DOS if they start with a
 * digit. Each parser fills the name, the may-CWD and may-RETR hints, and, where the line has them,
 * the size and a time in seconds since the epoch shifted by baseTime_. Unix lines that give a
 * clock time but no year get their year guessed against the current time. SetCurrentTime can fix
 * that time, and the year derived from it is cached until the next SetCurrentTime.
 */
#include "ftp/FTPListParser.h"

#include <algorithm>
#include <cwctype>
#include <ctime>
#include <vector>

namespace nsFTP {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kRecentWindow = 30240000;  // 350 days
// Caps every number read from a listing, so that no arithmetic on it can overflow.
constexpr std::int64_t kNumberCap = 1000000000;

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// An unsigned decimal field; valid only when every character is a digit (empty reads as 0).
bool GetNumber(const std::wstring& text, std::size_t from, std::size_t length, std::int64_t& value) {
    // value never exceeds kNumberCap, so value * 10 stays far inside int64. "12345678901" reads as
    // 1000000000, and a range reaching past the text reads only the characters that exist.
    value = 0;
    for (std::size_t i = from; i < from + length && i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        value = std::min(value * 10 + (text[i] - L'0'), kNumberCap);
    }
    return true;
}

bool GetNumber(const std::wstring& text, std::int64_t& value) {
    return GetNumber(text, 0, text.size(), value);
}

// jan is 0; -1 unless the text is exactly one of the twelve three-letter names, in any case.
int GetMonth(const std::wstring& text, std::size_t from, std::size_t length) {
    static const wchar_t* const kMonths[] = {L"jan", L"feb", L"mar", L"apr", L"may", L"jun",
                                             L"jul", L"aug", L"sep", L"oct", L"nov", L"dec"};
    // The three characters are checked to exist before any of them is read.
    if (length != 3 || from + 3 > text.size()) return -1;
    for (int month = 0; month < 12; ++month) {
        bool same = true;
        for (std::size_t k = 0; k < 3 && same; ++k)
            same = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[from + k]))) == kMonths[month][k];
        if (same) return month;
    }
    return -1;
}

int GetMonth(const std::wstring& text) {
    return GetMonth(text, 0, text.size());
}

// Days from 1970-01-01 to the first of a month (1 to 12) in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month) {
    // Years are counted from March so that February's variable length falls at the end of a year;
    // January and February belong to the year before. For 1970-01 this gives year 1969, era 4,
    // yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // This is floor division, so years before 0 land in the era below rather than in era 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int32_t ClampSize(std::int64_t value) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}

// Moves i over characters equal (skip == true) or unequal to c; false when the line ends first.
bool Skip(const std::wstring& line, std::size_t& i, wchar_t c, bool skip) {
    while (i < line.size() && ((line[i] == c) == skip)) ++i;
    return i < line.size();
}

}  // namespace

// currentYear_ is reset so that GuessTime derives the year again from the new time; a negative
// value for now brings back the system clock.
void CFTPListParser::SetCurrentTime(std::int64_t now) {
    now_ = now;
    currentYear_ = -1;
}

std::int64_t CFTPListParser::Now() {
    return now_ >= 0 ? now_ : static_cast<std::int64_t>(std::time(nullptr));
}

// month is 0-based here, hence the +1, and day 1 adds nothing. Year 1970, month 0, day 2 gives
// 86400 + baseTime_.
std::int64_t CFTPListParser::ToTime(std::int64_t year, int month, std::int64_t day) const {
    return DaysFromCivil(year, month + 1) * kSecondsPerDay + (day - 1) * kSecondsPerDay + baseTime_;
}

// Tries years from last year upward and keeps the first date that lies after now minus 350 days.
// With now in mid-June 2024, "Dec 5" gives December 2023, while "Jun 1" fails for 2023 (more than
// 350 days back) and gives June 2024. The year comes from gmtime_r, so it is the UTC year.
std::int64_t CFTPListParser::GuessTime(int month, std::int64_t day, std::int64_t hour, std::int64_t minute) {
    const std::int64_t now = Now();
    if (currentYear_ < 0) {
        const std::time_t seconds = static_cast<std::time_t>(now);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        currentYear_ = utc.tm_year + 1900;
    }
    const std::int64_t clock = hour * 3600 + minute * 60;
    std::int64_t time = 0;
    for (std::int64_t year = currentYear_ - 1; year < currentYear_ + 100; ++year) {
        time = ToTime(year, month, day) + clock;
        if (time > now - kRecentWindow) break;
    }
    return time;
}

// The entry is reset first, so no field carries over from a previous line; after a false return it
// may still hold fields that were set before the parser gave up. A length of at least 2 lets the
// parsers read line[1].
bool CFTPListParser::ParseLine(CListEntry& entry, const std::wstring& line) {
    entry = CListEntry{};
    if (line.size() < 2) return false;
    switch (line[0]) {
        case L'+': return ParseEplf(entry, line);
        case L'-':
        case L'b':
        case L'c':
        case L'd':
        case L'l':
        case L'p':
        case L's': return ParseUnix(entry, line);
        default: break;
    }
    // VMS is tried first, so a digit-led line containing ';' goes to the VMS parser.
    if (line.find(L';') != std::wstring::npos) return ParseVms(entry, line);
    if (IsDigit(line[0])) return ParseMsDos(entry, line);
    return false;
}

// Facts sit between the '+' and the tab, separated by commas, each a letter followed by its value.
// "+/,m1000,\tpub" gives tryCwd, time 1000 + baseTime_ and the name "pub". Empty facts and unknown
// letters are skipped, and a non-numeric size still sets sizeBinary but stores -1.
bool CFTPListParser::ParseEplf(CListEntry& entry, const std::wstring& line) const {
    const std::size_t tab = line.find(L'\t');
    if (tab == std::wstring::npos) return false;
    std::size_t start = 1;
    while (start < tab) {
        std::size_t end = line.find(L',', start);
        if (end == std::wstring::npos || end > tab) end = tab;
        const std::wstring fact = line.substr(start, end - start);
        if (!fact.empty()) {
            const std::wstring value = fact.substr(1);
            std::int64_t number = 0;
            switch (fact[0]) {
                case L'/': entry.tryCwd = true; break;
                case L'r': entry.tryRetr = true; break;
                case L's':
                    entry.sizeKind = CListEntry::sizeBinary;
                    entry.size = GetNumber(value, number) ? ClampSize(number) : -1;
                    break;
                case L'm':
                    if (GetNumber(value, number)) {
                        entry.timeKind = CListEntry::timeRemoteUtc;
                        entry.time = number + baseTime_;
                    }
                    break;
                case L'i':
                    entry.idKind = CListEntry::idFull;
                    entry.id = value;
                    break;
                default: break;
            }
        }
        start = end + 1;
    }
    entry.name = line.substr(tab + 1);
    return true;
}

// A field ends at each blank that follows a non-blank, and i then moves past the blank run to the
// next field's start. "-rw-r--r-- 1 u g 42 Jan 5 10:00 a b" gives owner u, group g, size 42,
// January 5 at 10:00 and the name "a b": everything after the time field is kept, blanks included.
bool CFTPListParser::ParseUnix(CListEntry& entry, const std::wstring& line) {
    switch (line[0]) {
        case L'-': entry.tryRetr = true; break;
        case L'd': entry.tryCwd = true; break;
        case L'l': entry.tryRetr = entry.tryCwd = true; break;
        default: break;
    }
    enum { kAttributes, kLinkCount, kOwner, kGroupOrSize, kSizeOrMonth, kDay, kTimeOrYear, kName };
    int state = kAttributes;
    std::int64_t size = 0;
    int month = -1;
    std::int64_t day = 0;
    std::size_t i = 0;  // start of the current field
    for (std::size_t j = 1; j < line.size() && state != kName; ++j) {
        if (line[j] != L' ' || line[j - 1] == L' ') continue;
        const std::wstring field = line.substr(i, j - i);
        std::int64_t number = 0;
        switch (state) {
            case kAttributes:
                entry.attributes = field;
                state = kLinkCount;
                break;
            case kLinkCount:
                entry.linkCount = field;
                // NetPresenz writes a six-character word starting with "f" here for folders, and no owner.
                state = (field.size() == 6 && field[0] == L'f') ? kGroupOrSize : kOwner;
                break;
            case kOwner:
                entry.owner = field;
                state = kGroupOrSize;
                break;
            case kGroupOrSize:
                // A number here is the size in a listing without a group column; a later number
                // seen in kSizeOrMonth overwrites it.
                if (GetNumber(field, number)) size = number;
                else entry.group = field;
                state = kSizeOrMonth;
                break;
            case kSizeOrMonth:
                month = GetMonth(field);
                // The state stays here until a month name appears, so any number of numeric
                // columns pass through and the last one becomes the size.
                if (month >= 0) state = kDay;
                else if (GetNumber(field, number)) size = number;
                break;
            case kDay:
                if (!GetNumber(field, day)) return false;
                state = kTimeOrYear;
                break;
            case kTimeOrYear: {
                std::int64_t hour = 0, minute = 0, year = 0;
                const std::size_t colon = field.find(L':');
                // This accepts H:MM or HH:MM; "9:05" has size 4 and its colon at 1.
                if ((field.size() == 4 && colon == 1) || (field.size() == 5 && colon == 2)) {
                    if (!GetNumber(field, 0, colon, hour) || !GetNumber(field, colon + 1, 2, minute)) return false;
                    entry.timeKind = CListEntry::timeLocalToMinute;
                    entry.time = GuessTime(month, day, hour, minute);
                } else if (field.size() >= 4) {
                    if (!GetNumber(field, year)) return false;
                    entry.timeKind = CListEntry::timeLocalToDay;
                    entry.time = ToTime(year, month, day);
                } else {
                    return false;
                }
                entry.name = line.substr(j + 1);
                state = kName;
                break;
            }
            default: break;
        }
        i = j + 1;
        while (i < line.size() && line[i] == L' ') ++i;
    }
    if (state != kName) return false;
    entry.sizeKind = CListEntry::sizeBinary;
    entry.size = ClampSize(size);
    // For links the target is cut off, so "a -> b" leaves the name "a".
    if (line[0] == L'l') {
        const std::size_t arrow = entry.name.find(L" -> ");
        if (arrow != std::wstring::npos) entry.name.resize(arrow);
    }
    // NetWare pads names with three blanks.
    if ((line[1] == L' ' || line[1] == L'[') && entry.name.size() > 3 && entry.name.compare(0, 3, L"   ") == 0)
        entry.name.erase(0, 3);
    return true;
}

// The name is everything before ';', and a ".DIR" suffix marks a directory. "DATA.DIR;1  3
// 5-JAN-2024 10:30" gives the name "DATA", tryCwd, and 2024-01-05 10:30. The version token and the
// size column are stepped over without being read.
bool CFTPListParser::ParseVms(CListEntry& entry, const std::wstring& line) const {
    std::size_t i = line.find(L';');
    entry.name = line.substr(0, i);
    if (i > 4 && entry.name.compare(i - 4, 4, L".DIR") == 0) {
        entry.name.resize(i - 4);
        entry.tryCwd = true;
    } else {
        entry.tryRetr = true;
    }
    // The name token, then the size in blocks.
    if (!Skip(line, i, L' ', false) || !Skip(line, i, L' ', true)) return false;
    if (!Skip(line, i, L' ', false) || !Skip(line, i, L' ', true)) return false;
    std::int64_t day = 0, year = 0, hour = 0, minute = 0;
    std::size_t j = i;
    if (!Skip(line, j, L'-', false) || !GetNumber(line, i, j - i, day)) return false;
    if (!Skip(line, j, L'-', true)) return false;
    i = j;
    if (!Skip(line, j, L'-', false)) return false;
    const int month = GetMonth(line, i, j - i);
    if (month < 0 || !Skip(line, j, L'-', true)) return false;
    i = j;
    if (!Skip(line, j, L' ', false) || !GetNumber(line, i, j - i, year) || !Skip(line, j, L' ', true)) return false;
    i = j;
    if (!Skip(line, j, L':', false) || !GetNumber(line, i, j - i, hour) || !Skip(line, j, L':', true)) return false;
    i = j;
    while (j < line.size() && line[j] != L':' && line[j] != L' ') ++j;
    if (!GetNumber(line, i, j - i, minute)) return false;
    entry.timeKind = CListEntry::timeLocalToMinute;
    entry.time = ToTime(year, month, day) + hour * 3600 + minute * 60;
    return true;
}

// The expected form is MM-DD-YY or MM-DD-YYYY, then HH:MM with AM or PM, then "<DIR>" or a size,
// then the name. "01-05-24  10:30PM  <DIR>  My Docs" gives 2024-01-05 22:30, tryCwd and the name
// "My Docs".
bool CFTPListParser::ParseMsDos(CListEntry& entry, const std::wstring& line) const {
    std::size_t i = 0, j = 0;
    std::int64_t month = 0, day = 0, year = 0, hour = 0, minute = 0;
    if (!Skip(line, j, L'-', false) || !GetNumber(line, i, j - i, month) || !Skip(line, j, L'-', true)) return false;
    i = j;
    if (!Skip(line, j, L'-', false) || !GetNumber(line, i, j - i, day) || !Skip(line, j, L'-', true)) return false;
    i = j;
    if (!Skip(line, j, L' ', false) || !GetNumber(line, i, j - i, year) || !Skip(line, j, L' ', true)) return false;
    // Years below 50 become 20xx and other values below 1000 become 19xx, so 24 gives 2024 and 98
    // gives 1998.
    if (year < 50) year += 2000;
    if (year < 1000) year += 1900;
    i = j;
    if (!Skip(line, j, L':', false) || !GetNumber(line, i, j - i, hour) || !Skip(line, j, L':', true)) return false;
    i = j;
    while (j < line.size() && line[j] != L'A' && line[j] != L'P') ++j;
    if (j == line.size() || !GetNumber(line, i, j - i, minute)) return false;
    // 12 AM becomes hour 0 and 12 PM becomes 12; every other PM hour gains 12.
    if (hour == 12) hour = 0;
    if (line[j] == L'P') hour += 12;
    ++j;
    if (j < line.size() && line[j] == L'M') ++j;
    if (!Skip(line, j, L' ', true)) return false;
    // Skip returned true, so j lies inside the line and line[j] can be read.
    if (line[j] == L'<') {
        entry.tryCwd = true;
        if (!Skip(line, j, L' ', false)) return false;
    } else {
        i = j;
        std::int64_t size = 0;
        if (!Skip(line, j, L' ', false) || !GetNumber(line, i, j - i, size)) return false;
        entry.size = ClampSize(size);
        entry.sizeKind = CListEntry::sizeBinary;
        entry.tryRetr = true;
    }
    if (!Skip(line, j, L' ', true)) return false;
    // ToTime takes the month 0-based, hence the range check here and the - 1 below.
    if (month < 1 || month > 12) return false;
    entry.name = line.substr(j);
    entry.timeKind = CListEntry::timeLocalToMinute;
    entry.time = ToTime(year, static_cast<int>(month) - 1, day) + hour * 3600 + minute * 60;
    return true;
}

}  // namespace nsFTP
