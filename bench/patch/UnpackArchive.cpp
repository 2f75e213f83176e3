// Unpacks one patch archive with the launcher's ExtractArchive into a folder.
//
//   unpack_archive ARCHIVE TARGET-FOLDER     (exit status 0 when the archive unpacked)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "patch/ArchiveExtractor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE TARGET-FOLDER\n", argv[0]);
        return 2;
    }
    // The launcher unpacks into its working folder, the game folder.
    char* archive = ::realpath(argv[1], nullptr);
    if (archive == nullptr || ::chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    const bool unpacked = launcher::ExtractArchive(archive);
    std::free(archive);
    return unpacked ? 0 : 1;
}
