// The listing parser: a table of lines per style, with the dates they stand for.
#include <gtest/gtest.h>

#include <ctime>

#include "FtpTestPeers.h"
#include "ftp/FTPListParser.h"

using nsFTP::CListEntry;

namespace {

// Turns a calendar time read as UTC into seconds since the epoch. timegm ignores the machine's
// time zone, so the expected values hold on any host, and the zeroed tm leaves the seconds at 0.
// For example, Utc(2020, 3, 4) is midnight at the start of that day.
std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<std::int64_t>(::timegm(&t));
}

// Check turns the kind into the two flags: kFile expects only tryRetr, kDirectory only tryCwd,
// kLink both, and kOther neither, as for the character device row.
enum Kind { kFile, kDirectory, kLink, kOther };

// One table row. When parsed is false only the line is used, so rejected rows fill the rest with
// nullptr and zeros.
struct LineCase {
    const wchar_t* line;
    bool parsed;
    const wchar_t* name;
    Kind kind;
    // Check also derives the expected sizeKind from this: sizeBinary for 0 or more, sizeUnknown
    // for -1.
    std::int32_t size;  // -1: unknown
    // Compared as a plain number with entry.timeKind. In these tables, EPLF rows use 1, rows with
    // a time of day use 2, and rows with only a year use 3.
    std::int32_t timeKind;
    std::int64_t time;
};

// The entry starts with a stale name and size, so a match proves that ParseLine wrote those
// fields. The ASSERT leaves Check at once on a wrong accept or reject, and for refused lines
// nothing else in the entry is checked.
void Check(nsFTP::CFTPListParser& parser, const LineCase& c) {
    SCOPED_TRACE(ftptest::Utf8(c.line));
    CListEntry entry;
    entry.name = L"stale";
    entry.size = 99;
    ASSERT_EQ(parser.ParseLine(entry, c.line), c.parsed);
    if (!c.parsed) return;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.tryRetr, c.kind == kFile || c.kind == kLink);
    EXPECT_EQ(entry.tryCwd, c.kind == kDirectory || c.kind == kLink);
    EXPECT_EQ(entry.size, c.size);
    EXPECT_EQ(entry.sizeKind, c.size >= 0 ? CListEntry::sizeBinary : CListEntry::sizeUnknown);
    EXPECT_EQ(entry.timeKind, c.timeKind);
    EXPECT_EQ(entry.time, c.time);
}

// These lines start with '+', carry comma-separated facts and put the name after a tab. The
// expected time is the m value itself, '/' makes a directory, and 'r' with s makes a file of that
// size. The last row has no tab and is refused.
TEST(FtpListParser, Eplf) {
    nsFTP::CFTPListParser parser;
    const LineCase cases[] = {
        {L"+i8388621.29609,m824255902,/,\tdev", true, L"dev", kDirectory, -1, 1, 824255902},
        {L"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", true, L"RFCEPLF", kFile, 10376, 1, 839956783},
        {L"+m824255902,/,no tab", false, nullptr, kOther, 0, 0, 0},
    };
    for (const auto& c : cases) Check(parser, c);
    // A size with letters after its digits still yields an entry, but with size -1 and sizeKind
    // sizeBinary. Check's size rule cannot express that pair, so it is checked here.
    CListEntry entry;
    ASSERT_TRUE(parser.ParseLine(entry, L"+r,s12x,\tbad size"));
    EXPECT_EQ(entry.sizeKind, CListEntry::sizeBinary);
    EXPECT_EQ(entry.size, -1);
    // The reused entry takes the text after 'i', dot included, as its id with kind idFull.
    ASSERT_TRUE(parser.ParseLine(entry, L"+i8388621.29609,m824255902,/,\tdev"));
    EXPECT_EQ(entry.idKind, CListEntry::idFull);
    EXPECT_EQ(entry.id, L"8388621.29609");
}

TEST(FtpListParser, UnixWithNetWareAndNetPresenz) {
    nsFTP::CFTPListParser parser;
    // Pins the parser's current time so that rows with a time of day but no year get a fixed year.
    // The December row lies about eleven months ahead within the current year, so it goes into the
    // year before; the January 20 row is five days ahead and keeps the current year.
    parser.SetCurrentTime(Utc(2026, 1, 15, 12, 0));
    // These rows also fix that the device line "1,   3" takes the number after the comma as its
    // size, the NetPresenz file takes the last of its three numbers, a name keeps its double
    // blank, and a link name ends before " -> ".
    const LineCase cases[] = {
        // Lines as pyftpdlib writes them.
        {L"-rw-r--r--   1 root     root         5000 Mar 04  2020 data.bin", true, L"data.bin", kFile, 5000, 3,
         Utc(2020, 3, 4)},
        {L"drwxr-xr-x   2 root     root         4096 Jan 10 05:14 patches", true, L"patches", kDirectory, 4096, 2,
         Utc(2026, 1, 10, 5, 14)},
        {L"lrwxrwxrwx   1 root     root            8 Jan 10 05:14 link.bin -> data.bin", true, L"link.bin", kLink, 8,
         2, Utc(2026, 1, 10, 5, 14)},
        // A time of day: the year that puts it less than 350 days back, or ahead.
        {L"-rw-r--r--   1 root     other        1234 Dec 10 08:30 eleven months ahead", true,
         L"eleven months ahead", kFile, 1234, 2, Utc(2025, 12, 10, 8, 30)},
        {L"-rw-r--r--   1 root     other        1234 Jan 20  8:30 a few days ahead", true, L"a few days ahead",
         kFile, 1234, 2, Utc(2026, 1, 20, 8, 30)},
        {L"-rw-r--r-- 1 root other 531 Jan 29  2001 README", true, L"README", kFile, 531, 3, Utc(2001, 1, 29)},
        {L"lrwxrwxrwx   1 root     other          7 Jan 25 00:17 bin -> usr/bin", true, L"bin", kLink, 7, 2,
         Utc(2026, 1, 25, 0, 17)},
        {L"-rw-r--r--   1 owner    group           0 Jan 14 23:59 name with  blanks", true, L"name with  blanks",
         kFile, 0, 2, Utc(2026, 1, 14, 23, 59)},
        {L"crw-rw-rw-   1 root     root       1,   3 Jan 14  2020 null", true, L"null", kOther, 3, 3,
         Utc(2020, 1, 14)},
        // NetWare.
        {L"d [R----F--] supervisor            512       Jan 16 18:53    login", true, L"login", kDirectory, 512, 2,
         Utc(2026, 1, 16, 18, 53)},
        {L"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", true, L"cx.exe", kFile, 214059, 2,
         Utc(2025, 10, 20, 15, 27)},
        // NetPresenz.
        {L"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", true, L"MegaPhone.sit", kFile,
         1392298, 3, Utc(1995, 11, 22)},
        {L"drwxrwxr-x               folder        2 May 10  1996 network", true, L"network", kDirectory, 2, 3,
         Utc(1996, 5, 10)},
        // Not entries.
        {L"total 14", false, nullptr, kOther, 0, 0, 0},
        {L"-rw-r--r-- 1 a b 5 Jan 2 1:2 short time", false, nullptr, kOther, 0, 0, 0},
        {L"-rw-r--r-- 1 a b 5 Jan 2", false, nullptr, kOther, 0, 0, 0},
        {L"-rw-r--r-- 1 a b 5 Jan 2 20x6 year with letters", false, nullptr, kOther, 0, 0, 0},
        {L"-", false, nullptr, kOther, 0, 0, 0},
    };
    for (const auto& c : cases) Check(parser, c);
    // The remaining Unix columns are kept as text and checked apart from the table.
    CListEntry entry;
    ASSERT_TRUE(parser.ParseLine(entry, L"lrwxrwxrwx   1 root     other          7 Jan 25 00:17 bin -> usr/bin"));
    EXPECT_EQ(entry.attributes, L"lrwxrwxrwx");
    EXPECT_EQ(entry.linkCount, L"1");
    EXPECT_EQ(entry.owner, L"root");
    EXPECT_EQ(entry.group, L"other");
}

TEST(FtpListParser, VmsAndMsDos) {
    nsFTP::CFTPListParser parser;
    // VMS rows drop the ;1 version, turn a .DIR suffix into a directory unless the name is only
    // .DIR, give no size and drop the seconds of 17:44:12. MS-DOS rows map the year 00 to 2000 and
    // 99 to 1999, 12:30AM to hour 0 and 09:09PM to hour 21.
    const LineCase cases[] = {
        {L"CORE.DIR;1      1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", true, L"CORE", kDirectory, -1, 2,
         Utc(1996, 9, 8, 16, 9)},
        {L"00README.TXT;1      2 30-DEC-1996 17:44:12 [SYSTEM] (RWED,RWED,RE,RE)", true, L"00README.TXT", kFile, -1,
         2, Utc(1996, 12, 30, 17, 44)},
        {L"CORE.DIR;1 1 8-SEP-1996 16:09", true, L"CORE", kDirectory, -1, 2, Utc(1996, 9, 8, 16, 9)},
        {L".DIR;1 1 8-SEP-1996 16:09", true, L".DIR", kFile, -1, 2, Utc(1996, 9, 8, 16, 9)},
        {L"BAD.TXT;1 2 30-XYZ-1996 17:44 [SYSTEM]", false, nullptr, kOther, 0, 0, 0},
        {L"CUT.TXT;1 2", false, nullptr, kOther, 0, 0, 0},
        {L"04-27-00  09:09PM       <DIR>          licensed", true, L"licensed", kDirectory, -1, 2,
         Utc(2000, 4, 27, 21, 9)},
        {L"04-14-99  03:47PM                  589 readme.htm", true, L"readme.htm", kFile, 589, 2,
         Utc(1999, 4, 14, 15, 47)},
        {L"12-01-05  12:30AM                  100 after midnight.txt", true, L"after midnight.txt", kFile, 100, 2,
         Utc(2005, 12, 1, 0, 30)},
        {L"12-01-2005  12:30PM                100 noon.txt", true, L"noon.txt", kFile, 100, 2,
         Utc(2005, 12, 1, 12, 30)},
        {L"01-01-05  09:09 100 no am or pm", false, nullptr, kOther, 0, 0, 0},
        {L"13-01-05  09:09AM 100 month thirteen", false, nullptr, kOther, 0, 0, 0},
        {L"01-01-05  09:09AM", false, nullptr, kOther, 0, 0, 0},
        {L"hello world", false, nullptr, kOther, 0, 0, 0},
        {L"7", false, nullptr, kOther, 0, 0, 0},
    };
    for (const auto& c : cases) Check(parser, c);
}

}  // namespace
