// The pack stage: packs the loose files of the four resource folders, showing which folder is packed.
#pragma once

#include "app/IUpdateView.h"
#include "patch/ResourcePacker.h"

namespace launcher {

// The process-wide packer with the launcher's policy: a running game client is closed first, and a
// data file that cannot be opened shows "Patch update is error, please exit the game!" and ends the
// process with status 1.
ResourcePacker& LauncherPacker();

// Packs the four folders in order; each folder with loose files is announced on the status line
// ("Packing UI.." and so on) with the bar at 100 before it is packed.
void RunPackStage(IUpdateView& view, ResourcePacker& packer = LauncherPacker());

}  // namespace launcher
