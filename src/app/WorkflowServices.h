// What the update workflow calls out to beyond the servers: the event loop, the self-update, the file check,
// unpacking, packing, the game client, message boxes, the end of the process and the clock. The launcher uses
// the real ones; tests replace those that would end the test process or race with other tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/DownloadProgress.h"
#include "app/IUpdateView.h"
#include "app/LauncherFiles.h"
#include "platform/MessageBox.h"

namespace launcher {

class NetworkService;

struct WorkflowServices {
    // The session's event loop; the controller's start-up starts its threads and ShutDown stops it.
    NetworkService* network = nullptr;
    // When a new launcher was delivered: start it and end this process (true only where that cannot end it).
    std::function<bool()> takeOverNewLauncher;
    std::function<LauncherFileList(const std::string& host, const std::string& port, const std::string& listPath)>
        fetchLauncherFileList;
    std::function<bool(const std::string& archivePath)> extractArchive;
    std::function<bool(std::uint16_t version)> writeClientVersion;
    std::function<void(IUpdateView& view)> runPackStage;
    std::function<bool()> isGameClientRunning;
    std::function<void()> closeGameClient;
    std::function<void(const std::string& text, const std::string& title, platform::MessageIcon icon)> showMessageBox;
    // Ends the process with the status. Where it returns (tests), the workflow stops at that point.
    std::function<void(int status)> endProcess;
    TickSource tickCount;
    // How long ShutDown waits for a download task or a logon still running before the process ends anyway.
    std::chrono::milliseconds shutdownWait{5000};
    // How long the update server may take over each reply before the launcher takes it for unavailable.
    std::chrono::milliseconds replyTimeout{30000};
    // The FTP client's limit for every wait on the server.
    unsigned ftpTimeoutSeconds = 10;
};

// Fills every empty service with the launcher's own.
WorkflowServices WithLauncherDefaults(WorkflowServices services);

}  // namespace launcher
