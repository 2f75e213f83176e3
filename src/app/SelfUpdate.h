// A newly delivered launcher taking the running one's place, and the single-instance lock it must inherit.
#pragma once

#include "platform/InstanceLock.h"

namespace launcher {

// Keeps the process's single-instance lock until the process ends or a successor is started.
void KeepInstanceLock(platform::InstanceLock lock);
// Lets the lock go (a new launcher is about to start and must find it free).
void ReleaseInstanceLock();

// When "Launcher2.exe" is in the game folder: renames "Launcher.exe" to "Launcher.old" and
// "Launcher2.exe" to "Launcher.exe", starts it and ends this process (status 0, or 1 after the
// launch-failure message). Returns false, doing nothing, when there is no new launcher.
bool TakeOverNewLauncher();

}  // namespace launcher
