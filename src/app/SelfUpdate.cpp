#include "app/SelfUpdate.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/ApplyArchive.h"
#include "app/ProgramStarter.h"
#include "base/LauncherLog.h"

namespace launcher {

namespace {
platform::InstanceLock& HeldLock() {
    static platform::InstanceLock lock;
    return lock;
}
}  // namespace

void KeepInstanceLock(platform::InstanceLock lock) { HeldLock() = std::move(lock); }

void ReleaseInstanceLock() { HeldLock() = platform::InstanceLock(); }

bool TakeOverNewLauncher() {
    std::FILE* file = std::fopen("Launcher2.exe", "rb");
    if (!file) return false;
    LOG_INFO("A new launcher arrived; it takes over.");
    std::fclose(file);
    // A launcher killed between unpacking the new one and making it runnable left it with the bits any
    // unpacked file gets; one that can be run already keeps its own.
    struct stat delivered {};
    if (::stat("Launcher2.exe", &delivered) == 0 && (delivered.st_mode & S_IXUSR) == 0)
        MakeDeliveredLauncherRunnable();
    std::rename("Launcher.exe", "Launcher.old");
    std::rename("Launcher2.exe", "Launcher.exe");
    // The new launcher starts while this one still runs: it must find the single-instance lock free,
    // or it would take itself for a second instance and end at once.
    ReleaseInstanceLock();
    StartProgram(L"Launcher.exe", true);
    return true;
}

}  // namespace launcher
