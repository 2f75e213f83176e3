// One remote file as described by a line of a directory listing.
#pragma once

#include <cstdint>
#include <string>

namespace nsFTP {

// A listing line's description of one remote file; each kind field tells how far the field after
// it can be relied on.
struct CListEntry {
    enum TSizeKind : std::int32_t { sizeUnknown = 0, sizeBinary = 1 };
    // How to read time: seconds as the server gives them in UTC, or a local time exact only to the
    // minute or only to the day.
    enum TTimeKind : std::int32_t { timeUnknown = 0, timeRemoteUtc = 1, timeLocalToMinute = 2, timeLocalToDay = 3 };
    enum TIdKind : std::int32_t { idNone = 0, idFull = 1 };

    std::wstring name;
    std::wstring path;
    bool tryCwd = false;
    bool tryRetr = false;
    std::int32_t sizeKind = sizeUnknown;
    // Stays -1 while sizeKind is sizeUnknown.
    std::int32_t size = -1;
    std::int32_t timeKind = timeUnknown;
    std::int64_t time = 0;
    std::wstring attributes;
    std::wstring owner;
    std::wstring group;
    std::wstring linkCount;
    std::int32_t idKind = idNone;
    std::wstring id;
};

}  // namespace nsFTP
