// Packs the resource folders of its working directory as the launcher's pack stage does, then prints
// how many file changes that took. With PACK_KILL_AT=N it dies by SIGKILL just before change N.
#include <cstdio>
#include <cstdlib>

#include "PackKillHooks.h"
#include "patch/ResourcePacker.h"

int main() {
    const char* killAt = std::getenv("PACK_KILL_AT");
    packkill::SetKillPoint(killAt ? std::atol(killAt) : 0);
    launcher::GetResourcePacker().PackAllFolders({});
    std::printf("changes=%ld\n", packkill::ChangeCount());
    return 0;
}
