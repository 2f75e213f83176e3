// The pack stage: packs the loose files of the four resource folders, showing which folder is packed.
#pragma once

#include "app/IUpdateView.h"
#include "patch/ResourcePacker.h"

namespace launcher {

void RunPackStage(IUpdateView& view, ResourcePacker& packer = GetResourcePacker());

}  // namespace launcher
