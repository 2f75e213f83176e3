// Whole launcher processes (the launcher without its window) when things break: killed at random moments of an
// update of three archives and a new launcher, then started again until done; left a new launcher it could not
// make runnable; and a web server that sends garbage, nothing, or a list that never ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "WorkflowServers.h"
#include "app/LauncherFiles.h"
#include "app/Settings.h"
#include "patch/ResourceIndex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;
using workflowtest::MakeZip;
using workflowtest::PutFile;

// The upper bound for each wait on a launcher run or a server.
constexpr auto kRunWait = 90s;

// Bytes fixed by the seed, so every folder and archive built from the same seed matches; mt19937
// noise barely compresses, so each archive's size stays close to the raw sizes of its contents.
std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The hash comes from the launcher's own function, so the list entry matches the launcher's own
// hex form.
std::string Md5Of(const std::string& bytes) {
    testsupport::TempDir scratch;
    WriteFile(scratch / "file", bytes);
    return launcher::FileMd5Hex(scratch / "file");
}

// The processes working in `folder` (their working directory): a launcher and whatever it started.
std::vector<int> ProcessesIn(const std::string& folder) {
    std::vector<int> pids;
    std::error_code gone;
    // The cwd links in /proc hold resolved paths, so the folder is resolved the same way; if that
    // fails, for example because the folder is gone, the raw name is compared.
    const fs::path canonical = fs::canonical(folder, gone);
    const std::string wanted = gone ? folder : canonical.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries of /proc are processes; names such as self are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const auto cwd = fs::read_symlink(entry.path() / "cwd", error);
        // Entries whose link cannot be read, such as a process that has just ended or one
        // belonging to another user, are skipped.
        if (!error && cwd == wanted) pids.push_back(std::stoi(name));
    }
    return pids;
}

void KillAllIn(const std::string& folder) {
    // Kills in rounds, because a launcher can start another process between a scan and the kills;
    // it gives up after 50 rounds, 20 ms apart.
    for (int round = 0; round < 50; ++round) {
        const auto pids = ProcessesIn(folder);
        if (pids.empty()) return;
        for (int pid : pids) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(20ms);
    }
}

// Peak resident memory of a process in KiB (VmHWM), 0 when unknown.
long PeakResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Every file and folder under `root` with its content, but the day's log and the test view's record.
std::map<std::string, std::string> FolderContent(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // The view record and the log folder differ from run to run, so they are left out; the
        // ordered map makes the comparison independent of the order in which files are listed.
        if (name == "view-calls.txt" || name == "Zentrel/logs" || name.rfind("Zentrel/logs/", 0) == 0) continue;
        // Links are recorded with a marker rather than with the content they point to.
        if (entry.is_symlink())
            files[name] = "<link>";
        else if (entry.is_directory())
            files[name] = "<folder>";
        else
            files[name] = ReadFile(entry.path());
    }
    return files;
}

// Names that differ between two folder contents, for a readable failure.
std::string Differences(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
    std::ostringstream out;
    // Extra and differing names come from the first map; missing ones come from the second loop.
    for (const auto& [name, content] : got) {
        const auto other = want.find(name);
        if (other == want.end())
            out << "  extra: " << name << " (" << content.size() << " bytes)\n";
        else if (other->second != content)
            out << "  differs: " << name << " (" << content.size() << " bytes, " << other->second.size()
                << " expected)\n";
    }
    for (const auto& [name, content] : want)
        if (!got.count(name)) out << "  missing: " << name << "\n";
    return out.str();
}

class LauncherFault : public ::testing::Test {
protected:
    // A private XDG_RUNTIME_DIR for every launcher this fixture starts, with the folders that the
    // FTP and web servers serve.
    LauncherFault() {
        ::mkdir((run_ / "lock").c_str(), 0700);
        fs::create_directories(ftpRoot_ / "patches");
        fs::create_directories(ftpRoot_ / "launcher");
        fs::create_directories(webRoot_ / "launcher");
    }

    ~LauncherFault() override {
        // Kills anything still working in any folder a test started a launcher in, so no launcher
        // outlives its test.
        for (const auto& folder : started_) KillAllIn(folder);
    }

    // The headless launcher started as the player starts it, in `folder`.
    std::unique_ptr<ChildProcess> StartLauncher(const std::string& folder) {
        // Each folder is remembered only once for the clean-up.
        if (std::find(started_.begin(), started_.end(), folder) == started_.end()) started_.push_back(folder);
        // The launcher runs with the folder as its working directory, which is how ProcessesIn and
        // KillAllIn find it and whatever it starts.
        return std::make_unique<ChildProcess>(std::vector<std::string>{folder + "/Launcher.exe"}, folder,
                                              std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run_ / "lock"},
                                                                                 {"DISPLAY", "<unset>"},
                                                                                 {"WAYLAND_DISPLAY", "<unset>"}});
    }

    // The view's calls recorded in `folder`, each "<pid> <call>".
    static std::vector<std::string> Calls(const std::string& folder) {
        std::vector<std::string> lines;
        // A folder whose launcher recorded nothing yields an empty list.
        if (!FileExists(folder + "/view-calls.txt")) return lines;
        std::istringstream in(ReadFile(folder + "/view-calls.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static bool HasCall(const std::string& folder, const std::string& call) {
        // Everything after the first blank is compared; for a line without a blank, npos + 1 wraps
        // to 0, so the whole line is compared.
        for (const auto& line : Calls(folder))
            if (line.substr(line.find(' ') + 1) == call) return true;
        return false;
    }
    static std::string Log(const std::string& folder) {
        std::string all;
        // Joins every file in the log folder into one text for failure messages; with no folder
        // the result is empty.
        if (!fs::exists(folder + "/Zentrel/logs")) return all;
        for (const auto& entry : fs::directory_iterator(folder + "/Zentrel/logs")) all += ReadFile(entry.path().string());
        return all;
    }

    void WriteServerIni(const std::string& folder, int version) {
        // The client's Server.ini, pointing at the update server's port and recording the version
        // given.
        WriteFile(folder + "/Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=" + std::to_string(update_->port()) +
                                              "\n[Version]\nFiles=" + std::to_string(version) + "\n[Hdr]\nStatus=1\n");
    }

    void StartServers(int version, const std::string& checkServer = "") {
        ftp_ = std::make_unique<workflowtest::PatchFtpServer>(ftpRoot_.path());
        // A given check server replaces the list web server, and no web server is started then.
        if (checkServer.empty()) web_ = std::make_unique<workflowtest::ListWebServer>(webRoot_.path());
        workflowtest::UpdateServerSettings settings;
        settings.version = version;
        settings.checkServer = checkServer.empty() ? "127.0.0.1:" + std::to_string(web_->port()) : checkServer;
        settings.launcherFtpServer = settings.patchFtpServer = "127.0.0.1:" + std::to_string(ftp_->port());
        // Example: version 1537 lists Ardenhold1535.zip, Ardenhold1536.zip and Ardenhold1537.zip;
        // version 1534 lists none.
        for (int v = 1535; v <= version; ++v) settings.archives[v] = "Ardenhold" + std::to_string(v) + ".zip";
        update_ = std::make_unique<workflowtest::UpdateServer>(settings);
    }

    testsupport::TempDir run_;
    testsupport::TempDir ftpRoot_;
    testsupport::TempDir webRoot_;
    std::unique_ptr<workflowtest::PatchFtpServer> ftp_;
    std::unique_ptr<workflowtest::ListWebServer> web_;
    std::unique_ptr<workflowtest::UpdateServer> update_;
    std::vector<std::string> started_;
};

// ---- the launcher killed ----

// A game folder at version 1534 with a packed UI pair, three patch archives (new files, a replaced one,
// resources for every pair) and a new launcher behind them.
class KilledLauncher : public LauncherFault {
protected:
    KilledLauncher() {
        const std::string oldLauncher = ReadFile(HEADLESS_LAUNCHER);
        // The appended line makes the new launcher differ in content and hash from the running
        // one, while it is still the same headless program.
        newLauncher_ = oldLauncher + "\nlauncher v2\n";
        PutFile(initial_ / "Launcher.exe", oldLauncher);
        // These permissions are what the second test expects the new launcher to carry once it
        // takes over.
        fs::permissions(initial_ / "Launcher.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        PutFile(initial_ / "Readme1534.txt", "patch 1534\n");
        PutFile(initial_ / "Data/world.bin", Noise(150000, 1534));
        PutFile(initial_ / "UI/ui.src", "first resource");
        // One index entry covering offset 0 and length 14, which is exactly the 14 bytes of "first
        // resource" in UI/ui.src; patch 1537 later brings UI/old/a.dds.
        PutFile(initial_ / "UI/ui.hdr", launcher::EncodeUInt32LE(1) + launcher::EncodeIndexEntry("old\\a.dds", 0, 14));
        MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"Readme1535.txt", "patch 1535\n"},
                                                          {"UI/icons/sword.dds", Noise(200000, 1)},
                                                          {"Object/tree.obj", Noise(120000, 2)}});
        MakeZip(ftpRoot_ / "patches/Ardenhold1536.zip", {{"Data/world.bin", Noise(300000, 1536)},
                                                          {"UI/icons/sword.dds", Noise(180000, 3)},
                                                          {"Item/shield.itm", Noise(60000, 4)}});
        MakeZip(ftpRoot_ / "patches/Ardenhold1537.zip", {{"Readme1537.txt", "patch 1537\n"},
                                                          {"FX/spark.fx", Noise(90000, 5)},
                                                          {"UI/old/a.dds", Noise(40000, 6)}});
        MakeZip(ftpRoot_ / "launcher/Launcher.exe.zip", {{"Launcher2.exe", newLauncher_}});
        // The list names the new launcher's hash, so the launcher finds that its own file differs.
        WriteFile(webRoot_ / "launcher/launcher.list", "|Launcher.exe|" + Md5Of(newLauncher_) + "\n");
        StartServers(1537);
        WriteServerIni(initial_.path(), 1534);
    }

    void CopyInitialTo(const std::string& folder) {
        fs::copy(initial_.path(), folder, fs::copy_options::recursive);
    }

    // How many of the view's calls recorded in `folder` begin with `prefix`.
    static std::size_t CallsStartingWith(const std::string& folder, const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& line : Calls(folder))
            if (line.compare(line.find(' ') + 1, prefix.size(), prefix) == 0) ++count;
        return count;
    }

    // Polls closely (a kill should land near its moment) until `reached` holds, or `over` does, or the time is
    // up; true when `reached` held.
    template <typename Reached, typename Over>
    static bool WaitUntilOr(Reached reached, Over over, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (reached()) return true;
            // Once the launcher has ended, reached is checked one last time, so a call recorded
            // just before the exit still counts.
            if (over()) return reached();
            // Polled every 200 microseconds, so a kill lands close to its chosen moment.
            std::this_thread::sleep_for(200us);
        }
        return false;
    }

    // Waits until no launcher works in `folder` any more or `limit` has passed; true when none does.
    static bool WaitForLaunchersToEnd(const std::string& folder, std::chrono::milliseconds limit) {
        return WaitUntil([&] { return ProcessesIn(folder).empty(); }, limit);
    }

    testsupport::TempDir initial_;
    std::string newLauncher_;
};

TEST_F(KilledLauncher, KilledAtRandomMomentsAndStartedAgainTheUpdateEndsAsACleanOneDoes) {
    // The clean update, and how long it takes.
    testsupport::TempDir clean;
    // The temporary folder is removed, so the recursive copy creates it from the initial folder.
    fs::remove(clean.path());
    CopyInitialTo(clean.path());
    const auto cleanStart = std::chrono::steady_clock::now();
    auto first = StartLauncher(clean.path());
    // The process started here may hand over to another, so the test also waits for the buttons
    // call and for every process in the folder to end.
    ASSERT_EQ(first->Wait(kRunWait), 0) << first->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return HasCall(clean.path(), "buttons"); }, kRunWait)) << Log(clean.path());
    ASSERT_TRUE(WaitForLaunchersToEnd(clean.path(), kRunWait));
    const auto cleanTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 cleanStart);
    // The clean run must have shown a packing status, or the "status:Packing" trigger could never
    // fire.
    ASSERT_GT(CallsStartingWith(clean.path(), "status:Packing"), 0u);
    // The content every killed-and-restarted run must end with.
    const auto expected = FolderContent(clean.path());
    ASSERT_EQ(ReadFile(clean / "Launcher.exe"), newLauncher_);
    ASSERT_FALSE(FileExists(clean / "UI/icons/sword.dds")) << "packed";
    std::cout << "clean update: " << cleanTook.count() << " ms\n";

    // Each kill comes a random time after a random moment of the run: its start, or what the launcher shows as
    // a download begins, as an archive is unpacked or a folder packed.
    const char* const triggers[] = {"started", "status:Updating client", "status:Applying update..",
                                    "status:Packing", "status:FTP connection successful."};
    // Twelve seeds, each with at most six kills.
    constexpr unsigned kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
    constexpr int kKillsPerSeed = 6;
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::TempDir game;
        fs::remove(game.path());
        CopyInitialTo(game.path());
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> trigger(0, std::size(triggers) - 1);
        // Each kill comes between 0 and 40 ms after its trigger.
        std::uniform_int_distribution<long> delayUs(0, 40000);
        std::ostringstream story;
        int kills = 0;
        bool done = false;
        // At most 30 starts per seed; once the kills are used up, each start runs to its end.
        for (int start = 0; start < 30 && !done; ++start) {
            const char* after = triggers[trigger(random)];
            const std::chrono::microseconds delay(delayUs(random));
            // view-calls.txt collects calls from every start, so only an occurrence beyond the
            // ones already recorded counts for this start.
            const std::size_t seen = CallsStartingWith(game.path(), after);
            auto launcherProcess = StartLauncher(game.path());
            if (kills < kKillsPerSeed) {
                const bool reached = WaitUntilOr(
                    [&] { return CallsStartingWith(game.path(), after) > seen; },
                    [&] { return ProcessesIn(game.path()).empty(); }, kRunWait);
                if (reached) {
                    std::this_thread::sleep_for(delay);
                    // When nothing runs any more after the delay, the run ended on its own and is
                    // judged rather than counted as a kill.
                    if (!ProcessesIn(game.path()).empty()) {
                        KillAllIn(game.path());
                        launcherProcess->Wait(10s);
                        ++kills;
                        story << " killed " << delay.count() << " us after \"" << after << "\";";
                        continue;
                    }
                }
            }
            ASSERT_TRUE(WaitForLaunchersToEnd(game.path(), kRunWait));
            launcherProcess->Wait(10s);
            const auto calls = Calls(game.path());
            // A run is complete only when the last recorded call is "buttons".
            done = !calls.empty() && calls.back().substr(calls.back().find(' ') + 1) == "buttons";
            // For an unfinished run the story records the exit status and the last call.
            story << " ended" << (done ? " completed" : " (status " + std::to_string(launcherProcess->Wait(1s)) + ", " +
                                                            (calls.empty() ? "no call" : calls.back()) + ")")
                  << ";";
        }
        std::cout << "seed " << seed << ":" << story.str() << "\n";
        ASSERT_TRUE(done) << story.str() << "\n" << Log(game.path());
        const auto got = FolderContent(game.path());
        EXPECT_TRUE(got == expected) << story.str() << "\n" << Differences(got, expected);
        launcher::LauncherSettings settings;
        ASSERT_TRUE(launcher::LoadSettingsFrom(game / "Server.ini", settings));
        // The restarted update must also record the last patch's version.
        EXPECT_EQ(settings.clientVersion, 1537);
        // Stops at the first failing seed, so the failure's story stays readable.
        if (HasFailure()) return;
    }
}

// A launcher killed between unpacking a new launcher and making it runnable leaves it with the bits any
// unpacked file gets; the next start must still be able to start it.
TEST_F(KilledLauncher, NewLauncherLeftUnrunnableIsMadeRunnableWhenItTakesOver) {
    testsupport::TempDir game;
    fs::remove(game.path());
    CopyInitialTo(game.path());
    // The client is already at 1537, so the new launcher without any execute bit is the only thing
    // left to deal with.
    WriteServerIni(game.path(), 1537);
    WriteFile(game / "Launcher2.exe", newLauncher_);
    fs::permissions(game / "Launcher2.exe", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
    auto launcherProcess = StartLauncher(game.path());
    ASSERT_EQ(launcherProcess->Wait(kRunWait), 0) << launcherProcess->Stderr();
    EXPECT_THAT(launcherProcess->Stderr(), Not(HasSubstr("Client launch failure!")));
    ASSERT_TRUE(WaitUntil([&] { return HasCall(game.path(), "buttons"); }, kRunWait)) << Log(game.path());
    WaitForLaunchersToEnd(game.path(), kRunWait);
    EXPECT_EQ(ReadFile(game / "Launcher.exe"), newLauncher_);
    // The launcher that took over carries the permissions the initial launcher had, 0750.
    EXPECT_EQ(fs::status(game / "Launcher.exe").permissions(), fs::status(initial_ / "Launcher.exe").permissions());
    EXPECT_FALSE(FileExists(game / "Launcher2.exe"));
    // Neither the delivered file nor a backup of the old launcher is left behind.
    EXPECT_FALSE(FileExists(game / "Launcher.old"));
}

// ---- the web server ----

// Whatever comes back instead of the launcher-file list, the player reads why the update stopped, and the
// launcher's memory stays about what it is with no list at all.
TEST_F(LauncherFault, WebServerSendingGarbageNothingOrAnEndlessListGivesAStatusLineWithMemoryBounded) {
    struct Case {
        const char* mode;
        std::string status;
    };
    const Case cases[] = {
        {"empty", "status:AutoUpdate GET - 1 failed.\\nFTP server path is missing."},
        {"garbage", "status:AutoUpdate GET - 2 failed.\\nFTP server path is missing."},
        {"endless", "status:AutoUpdate GET - 1 failed.\\nFTP server path is missing."},
    };
    const std::string launcherBytes = ReadFile(HEADLESS_LAUNCHER);
    long emptyPeak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::TempDir game;
        WriteFile(game / "Launcher.exe", launcherBytes);
        fs::permissions(game / "Launcher.exe", fs::perms::owner_all);
        testsupport::TempDir peerDir;
        const int webPort = testsupport::FreeTcpPort();
        // A Python peer on a free port serves the list in the mode of this case and writes the
        // request it got under peerDir.
        ChildProcess peer({TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/app/list_peer.py", c.mode,
                           std::to_string(webPort), peerDir / "request"});
        ASSERT_TRUE(WaitUntil([&] { return testsupport::PortAcceptsConnections(webPort); }, kRunWait));
        // Version 1534 with no archives listed: only the launcher-file check is left to fail.
        StartServers(1534, "127.0.0.1:" + std::to_string(webPort));  // the client is current
        WriteServerIni(game.path(), 1534);

        auto launcherProcess = StartLauncher(game.path());
        ASSERT_TRUE(WaitUntil([&] { return HasCall(game.path(), c.status); }, kRunWait))
            << testing::PrintToString(Calls(game.path()));
        // Rather than exiting, the launcher must stay up, showing the status line.
        ASSERT_TRUE(launcherProcess->Running()) << "the launcher stays, showing why";
        const long peak = PeakResidentKiB(launcherProcess->pid());
        std::cout << c.mode << ": peak resident memory " << peak << " KiB\n";
        EXPECT_GT(peak, 0);
        // Under 128 MiB in every mode.
        EXPECT_LT(peak, 128 * 1024);
        if (std::string(c.mode) == "empty") emptyPeak = peak;
        if (std::string(c.mode) == "endless") {
            // This relies on the "empty" case running before the "endless" one; an endless list
            // may cost at most 16 MiB more than no list.
            EXPECT_LT(peak - emptyPeak, 16 * 1024) << "KiB for an endless list";
        }
        EXPECT_FALSE(HasCall(game.path(), "buttons"));
        EXPECT_THAT(Log(game.path()), HasSubstr("Launcher-file check failed"));
        // Both processes are ended each round, so the next case starts with neither running.
        launcherProcess->Kill(SIGKILL);
        launcherProcess->Wait(10s);
        peer.Kill(SIGKILL);
        peer.Wait(10s);
    }
}

}  // namespace
