/*
 * For each resource folder that holds loose files, shows that folder's status text and full
 * progress, then packs it.
 */
#include "patch/PackStage.h"

namespace launcher {

void RunPackStage(IUpdateView& view, ResourcePacker& packer) {
    for (const auto& folder : kResourceFolders) {
        if (!packer.PrepareFolder(folder)) continue;
        view.SetStatusText(folder.statusText);
        view.SetProgressPos(100);
        packer.PackFolder(folder);
    }
}

}  // namespace launcher
