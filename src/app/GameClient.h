// The game client as the launcher sees it: its executable name, whether it runs, and ending it.
#pragma once

namespace launcher {

// The game client's executable in the game folder.
inline constexpr const char* kGameClientName = "Ardenhold.exe";

// True when a process named exactly "Ardenhold.exe" runs.
bool IsGameClientRunning();

// Ends the player's own running game client (this user's processes of that exact name, nobody
// else's), through the launcher's stored command.
void CloseGameClient();

}  // namespace launcher
