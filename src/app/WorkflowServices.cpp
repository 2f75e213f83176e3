/*
 * Fills each service left empty with the launcher's own and leaves every service already set
 * untouched, so tests can replace a few and take the rest from here.
 */
#include "app/WorkflowServices.h"

#include "app/GameClient.h"
#include "app/NetworkService.h"
#include "app/PackStage.h"
#include "app/SelfUpdate.h"
#include "app/Settings.h"
#include "patch/ArchiveExtractor.h"

namespace launcher {

WorkflowServices WithLauncherDefaults(WorkflowServices services) {
    // A network service already given is kept; only a null pointer gets GetNetworkService's.
    if (!services.network) services.network = &GetNetworkService();
    if (!services.takeOverNewLauncher) services.takeOverNewLauncher = TakeOverNewLauncher;
    // Settings() and the key are looked up each time the returned function runs, not when the
    // defaults are filled in, so a key that changes afterwards is still seen.
    if (!services.fetchLauncherFileList)
        services.fetchLauncherFileList = [](const std::string& host, const std::string& port, const std::string& path) {
            // A key that is set but unreadable accepts no list (the workflow stops before this anyway).
            if (Settings().updateKey.state == UpdateKeySetting::State::kMalformed) return LauncherFileList{-4, {}};
            return FetchLauncherFileList(host, port, path, UpdateKeyToCheck());
        };
    if (!services.extractArchive) services.extractArchive = ExtractArchive;
    if (!services.writeClientVersion) services.writeClientVersion = [](std::uint16_t v) { return WriteClientVersion(v); };
    if (!services.runPackStage) services.runPackStage = [](IUpdateView& view) { RunPackStage(view); };
    if (!services.isGameClientRunning) services.isGameClientRunning = IsGameClientRunning;
    if (!services.closeGameClient) services.closeGameClient = CloseGameClient;
    if (!services.showMessageBox) services.showMessageBox = platform::ShowMessageBox;
    if (!services.endProcess) services.endProcess = [](int status) { platform::TerminateProcess(status); };
    if (!services.tickCount) services.tickCount = SystemTickCount;
    // The caller's object was copied in by value, so it is left as it was and the filled copy
    // comes back.
    return services;
}

}  // namespace launcher
