// Fuzz target: a patch archive unpacked into a game folder that already holds files the archive may
// replace.
//
// Input: the ZIP file.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "patch/ArchiveExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch("extract_archive");
    fuzz::UseQuietLog();
    scratch.Enter();
    // The game folder: a file the seeds' archives replace, one in a folder, and one nobody may write.
    ::mkdir("Data", 0755);
    fuzz::WriteFile("Server.ini", "[Version]\nFiles=1536\n");
    fuzz::WriteFile("Data/readme.txt", "old readme\n");
    fuzz::WriteFile("Locked.dll", "locked", 0444);
    fuzz::WriteFile("Ardenhold1537.zip", std::string_view(reinterpret_cast<const char*>(data), size));

    const bool unpacked = launcher::ExtractArchive("Ardenhold1537.zip");
    // Whatever the archive holds, a file nobody may write is never changed. (As root it can be.)
    if (::geteuid() != 0) FUZZ_CHECK(fuzz::ReadWhole("Locked.dll") == "locked");
    (void)unpacked;
    scratch.Leave();
    return 0;
}
