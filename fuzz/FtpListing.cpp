// Fuzz target: the FTP listing parser on every line of a listing (EPLF, UNIX, NetWare, NetPresenz, VMS,
// MS-DOS), the lines widened from 8-bit text as the client widens what it receives.
//
// Input: a listing, lines separated by LF (a CR before it stays part of the line, as it arrives).
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ftp/FTPListParser.h"
#include "ftp/TextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    nsFTP::CFTPListParser parser;
    // A fixed "now" (2024-05-02 10:15 UTC), so that guessed years do not depend on the day of the run.
    parser.SetCurrentTime(1714644900);
    std::size_t start = 0;
    while (start <= listing.size()) {
        const std::size_t end = std::min(listing.find('\n', start), listing.size());
        nsFTP::CListEntry entry;
        if (parser.ParseLine(entry, nsFTP::Widen(std::string(listing.substr(start, end - start)))))
            FUZZ_CHECK(entry.sizeKind == nsFTP::CListEntry::sizeUnknown || entry.sizeKind == nsFTP::CListEntry::sizeBinary);
        start = end + 1;
    }
    return 0;
}
