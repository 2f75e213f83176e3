/*
 * Installs the launcher's game-client and failure hooks on the shared resource packer once, and
 * runs the packing with each folder reported on the view.
 */
#include "app/PackStage.h"

#include "app/GameClient.h"
#include "platform/MessageBox.h"

namespace launcher {

ResourcePacker& LauncherPacker() {
    // The lambda runs only on the first call, so the hooks are installed once and every later call
    // returns the same packer.
    static ResourcePacker& packer = [] () -> ResourcePacker& {
        ResourcePacker& shared = GetResourcePacker();
        shared.SetGameClientControl(IsGameClientRunning, CloseGameClient);
        shared.SetDataFileFailureHook([](const ResourceFolder&) {
            platform::ShowMessageBox("Patch update is error, please exit the game!", "Error",
                                     platform::MessageIcon::Error);
            platform::TerminateProcess(1);
        });
        return shared;
    }();
    return packer;
}

void RunPackStage(IUpdateView& view, ResourcePacker& packer) {
    packer.PackAllFolders([&view](const ResourceFolder& folder) {
        view.SetStatusText(folder.statusText);
        view.SetProgressPos(100);
    });
}

}  // namespace launcher
