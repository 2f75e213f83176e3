// Packs the loose files of the four resource folders of a game folder, as the pack stage does.
//
//   pack_resources GAME-FOLDER     (exit status 0 when no loose file is left behind)
#include <unistd.h>

#include <cstdio>

#include "patch/ResourcePacker.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s GAME-FOLDER\n", argv[0]);
        return 2;
    }
    if (::chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    launcher::ResourcePacker packer;
    packer.PackAllFolders(nullptr);
    // Every folder again: what is still collected was not packed.
    std::size_t left = 0;
    for (const auto& folder : launcher::kResourceFolders) {
        if (packer.PrepareFolder(folder)) left += packer.fileList().size();
    }
    if (left > 0) std::fprintf(stderr, "%zu loose files were not packed\n", left);
    return left == 0 ? 0 : 1;
}
