/*
 * Checks for the game client by process name and ends it with a shell command.
 */
#include "app/GameClient.h"

#include <cstdlib>

#include "base/LauncherLog.h"
#include "platform/ProcessList.h"

namespace launcher {

bool IsGameClientRunning() { return platform::IsProcessRunning(kGameClientName); }

void CloseGameClient() {
    const auto command = SCRAMBLED("pkill -x -U \"$(id -u)\" Ardenhold.exe");
    // The raw status from system() is logged, not checked.
    const int status = std::system(command.c_str());
    LOG_INFO("Asked the running game client to end (status {})", status);
}

}  // namespace launcher
