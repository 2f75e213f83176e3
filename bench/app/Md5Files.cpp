// Digests files as the launcher-file check does (FileMd5Hex), printing them as md5sum does.
//
//   md5_files FILE...     (exit status 0 when every file could be read)
#include <cstdio>
#include <string>

#include "app/LauncherFiles.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string digest = launcher::FileMd5Hex(argv[i]);
        if (digest.empty()) status = 1;
        std::printf("%s  %s\n", digest.c_str(), argv[i]);
    }
    return status;
}
