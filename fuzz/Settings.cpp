// Fuzz target: Server.ini read by the launcher, the client version written back into it, and the
// rewritten file read again.
//
// Input: the text of Server.ini.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch("settings");
    fuzz::UseQuietLog();
    scratch.Enter();
    fuzz::WriteFile("Server.ini", std::string_view(reinterpret_cast<const char*>(data), size));

    launcher::LauncherSettings settings;
    if (launcher::LoadSettingsFrom("Server.ini", settings)) {
        FUZZ_CHECK(settings.serverHosts.size() <= launcher::kMaxServerEntries);
        const launcher::ConnectionSettings connection = launcher::MakeConnection(settings);
        // The first entry is the update host; none (or an empty one) leaves it empty, which the session
        // reports as an unreachable server.
        FUZZ_CHECK(connection.updateHost == (settings.serverHosts.empty() ? "" : settings.serverHosts.front()));

        // A file the launcher accepted and then rewrote must still be accepted at the next start,
        // with the same settings and the new version.
        if (launcher::WriteClientVersionTo("Server.ini", 1537)) {
            launcher::LauncherSettings again;
            FUZZ_CHECK(launcher::LoadSettingsFrom("Server.ini", again));
            FUZZ_CHECK(again.clientVersion == 1537);
            FUZZ_CHECK(again.serverHosts == settings.serverHosts);
            FUZZ_CHECK(again.serverPort == settings.serverPort);
            FUZZ_CHECK(again.registrationSite == settings.registrationSite);
            FUZZ_CHECK(again.packResources == settings.packResources);
            FUZZ_CHECK(again.ftpPassword == settings.ftpPassword);
            FUZZ_CHECK(again.protocolKey == settings.protocolKey);
            FUZZ_CHECK(again.updateKey.state == settings.updateKey.state);
            FUZZ_CHECK(again.programCommandLine == settings.programCommandLine);
            FUZZ_CHECK(again.windowsRunner == settings.windowsRunner);
        }
    }
    scratch.Leave();
    return 0;
}
