// The update workflow in whole launcher processes (the launcher without its window, against real servers): a
// self-update that restarts into the delivered launcher, which finishes the update, and the end of a launcher
// whose archive cannot be unpacked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>

#include "TestSupport.h"
#include "WorkflowServers.h"
#include "app/LauncherFiles.h"
#include "app/Settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using workflowtest::MakeZip;

// Upper bound both for a whole launcher run and for waiting on the launcher it restarts into. A
// run still going by then fails the assertion that waited, rather than hanging the test.
constexpr auto kRunWait = 90s;

// Fixture with a game folder and the FTP and web roots, each a temporary folder. The launcher
// appends each view call with its pid to view-calls.txt. Calls, Pids and Outline reread that file,
// so a test can tell the first launcher from the one it restarted into, even though the test never
// started the second one.
class WorkflowProcess : public ::testing::Test {
protected:
    // The FTP root gets patches/, matching the update server's default Folder, and launcher/ for
    // the launcher archive. The web root gets launcher/, where launcher.list goes. The run folder
    // is handed to the launcher as XDG_RUNTIME_DIR in StartLauncher.
    WorkflowProcess() {
        fs::create_directories(ftpRoot_ / "patches");
        fs::create_directories(ftpRoot_ / "launcher");
        fs::create_directories(webRoot_ / "launcher");
        ::mkdir((game_ / "run").c_str(), 0700);
    }

    // Pids comes from view-calls.txt, so only launchers that recorded a call are reached. A line
    // atoi cannot read yields 0, which is skipped because kill(0, ...) would signal the test's own
    // process group.
    ~WorkflowProcess() override {
        // A launcher started by another launcher is no child of the test: stop whatever still runs.
        for (int pid : Pids())
            if (pid != 0) ::kill(pid, SIGKILL);
    }

    // Order matters here. launcher.list is written before the web server serves it. The update
    // server's settings need the FTP and web ports, so those servers start first. Server.ini needs
    // the update server's port, so it is written last. Files=1534 against server version 1535,
    // with one archive listed for 1535, gives the "0 of 1 update(s)" seen in the outlines.
    void Publish(const std::string& launcherDigest) {
        WriteFile(webRoot_ / "launcher/launcher.list", "|Launcher.exe|" + launcherDigest + "\n");
        ftp_ = std::make_unique<workflowtest::PatchFtpServer>(ftpRoot_.path());
        web_ = std::make_unique<workflowtest::ListWebServer>(webRoot_.path());
        workflowtest::UpdateServerSettings settings;
        settings.version = 1535;
        settings.checkServer = "127.0.0.1:" + std::to_string(web_->port());
        // One FTP server plays both roles; its root holds both patches/ and launcher/.
        settings.launcherFtpServer = settings.patchFtpServer = "127.0.0.1:" + std::to_string(ftp_->port());
        settings.archives[1535] = "Ardenhold1535.zip";
        update_ = std::make_unique<workflowtest::UpdateServer>(settings);
        WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=" + std::to_string(update_->port()) +
                                            "\n[Version]\nFiles=1534\n[Hdr]\nStatus=1\n");
    }

    // Runs the copy in the game folder with the game folder as working directory. The display
    // variables are passed as "<unset>", leaving the launcher headless, as the second test relies
    // on when it reads the message box from standard error.
    std::unique_ptr<ChildProcess> StartLauncher() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{game_ / "Launcher.exe"}, game_.path(),
                                              std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", game_ / "run"},
                                                                                 {"DISPLAY", "<unset>"},
                                                                                 {"WAYLAND_DISPLAY", "<unset>"}});
    }

    // The view's calls, each "<pid> <call>".
    std::vector<std::string> Calls() const {
        // The file is read afresh on each call, so a WaitUntil condition sees lines that
        // still-running launchers keep appending.
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(game_ / "view-calls.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Pids are kept in order of first appearance, with repeats folded. Pids()[0] is therefore the
    // launcher the test started, and Pids()[1] the one it restarted into.
    std::vector<int> Pids() const {
        std::vector<int> pids;
        for (const auto& line : Calls()) {
            const int pid = std::atoi(line.c_str());
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
        return pids;
    }
    // The calls of one process, without its pid, with its download progress left out.
    std::vector<std::string> Outline(int pid) const {
        std::vector<std::string> outline;
        const std::string prefix = std::to_string(pid) + " ";
        for (const auto& line : Calls()) {
            // rfind(prefix, 0) is a starts-with test. For pid 12 the prefix "12 " keeps "12
            // started" but not "123 started", thanks to the trailing space.
            if (line.rfind(prefix, 0) != 0) continue;
            const std::string call = line.substr(prefix.size());
            // Position, range and download-progress calls are dropped so the outlines compared
            // below hold only calls whose sequence the tests fix.
            if (call.rfind("pos:", 0) == 0 || call.rfind("range:", 0) == 0 ||
                call.rfind("progress text:Downloading", 0) == 0)
                continue;
            outline.push_back(call);
        }
        return outline;
    }
    std::string Log() const {
        std::string all;
        // Concatenates every file under Zentrel/logs, so a HasSubstr check does not depend on
        // which log file holds the line.
        for (const auto& entry : fs::directory_iterator(game_ / "Zentrel/logs")) all += ReadFile(entry.path().string());
        return all;
    }

    // The folders are declared before the servers, so the servers are destroyed, and stopped,
    // before the roots they serve are removed.
    testsupport::TempDir game_;
    testsupport::TempDir ftpRoot_;
    testsupport::TempDir webRoot_;
    std::unique_ptr<workflowtest::PatchFtpServer> ftp_;
    std::unique_ptr<workflowtest::ListWebServer> web_;
    std::unique_ptr<workflowtest::UpdateServer> update_;
};

TEST_F(WorkflowProcess, SelfUpdateRestartsIntoTheDeliveredLauncherWhichFinishesTheUpdate) {
    const std::string oldLauncher = ReadFile(HEADLESS_LAUNCHER);
    // The new launcher: the same program with bytes of its own at the end, so that its digest differs.
    const std::string newLauncher = oldLauncher + "\nlauncher v2\n";
    WriteFile(game_ / "Launcher.exe", oldLauncher);
    // owner_all sets mode 0700, giving the owner execute permission so ChildProcess can run the
    // copy.
    fs::permissions(game_ / "Launcher.exe", fs::perms::owner_all);
    WriteFile(game_ / "scratch", newLauncher);
    // The digest of exactly the bytes the archive delivers is what launcher.list will publish, so
    // the running old launcher sees that its own file differs.
    const std::string newDigest = launcher::FileMd5Hex(game_ / "scratch");
    fs::remove(game_ / "scratch");
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"Readme1535.txt", "patch 1535\n"}, {"UI/a.dds", "resource"}});
    MakeZip(ftpRoot_ / "launcher/Launcher.exe.zip", {{"Launcher2.exe", newLauncher}});
    Publish(newDigest);

    auto first = StartLauncher();
    ASSERT_EQ(first->Wait(kRunWait), 0) << first->Stderr();
    // Pids().size() == 2 is tested first, so index 1 exists before Outline reads it. The second
    // launcher is no child of the test and cannot be waited on, so its final "buttons" call is
    // polled for instead.
    ASSERT_TRUE(WaitUntil([&] { return Pids().size() == 2 && !Outline(Pids()[1]).empty() &&
                                       Outline(Pids()[1]).back() == "buttons"; },
                          kRunWait))
        << ReadFile(game_ / "view-calls.txt");

    const auto pids = Pids();
    EXPECT_EQ(pids[0], first->pid());
    // The first launcher runs two FTP passes, each ending in decompressing, and records nothing
    // after handing over.
    EXPECT_THAT(Outline(pids[0]),
                ElementsAre("started", "status:Successfully connected to the update server.\\nRequesting update information..",
                            "status:Update required, requestint patch list..",
                            "status:FTP connection successful.\\nStarting update now..",
                            "status:Updating client [0 of 1 update(s) installed]", "status:Applying update..",
                            "progress text:Decompressing..", "status:FTP connection successful.\\nStarting update now..",
                            "status:Updating client [0 of 1 update(s) installed]", "status:Applying update..",
                            "progress text:Decompressing.."));
    // The delivered launcher finds the client and itself current, packs and completes.
    EXPECT_THAT(Outline(pids[1]),
                ElementsAre("started", "status:Successfully connected to the update server.\\nRequesting update information..",
                            "status:Packing UI..", "status:Update completed.", "buttons"));
    // Signal 0 only tests whether the pid still exists. The result is not asserted, so the files
    // below are checked either way after at most 20 seconds.
    WaitUntil([&] { return ::kill(pids[1], 0) != 0; }, 20s);

    EXPECT_EQ(ReadFile(game_ / "Launcher.exe"), newLauncher);
    EXPECT_FALSE(FileExists(game_ / "Launcher2.exe"));
    EXPECT_FALSE(FileExists(game_ / "Launcher.old")) << "the new launcher deletes the old one";
    EXPECT_FALSE(FileExists(game_ / "Launcher.exe.zip"));
    EXPECT_EQ(ReadFile(game_ / "Readme1535.txt"), "patch 1535\n");
    EXPECT_FALSE(FileExists(game_ / "UI/a.dds"));
    launcher::LauncherSettings settings;
    // The finished update must have raised Server.ini's client version from 1534 to 1535.
    ASSERT_TRUE(launcher::LoadSettingsFrom(game_ / "Server.ini", settings));
    EXPECT_EQ(settings.clientVersion, 1535);
    // The new launcher emptied the day's log when it started; its own lines are there.
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[info] >> Deleted the previous launcher (Launcher.old)."));
    EXPECT_THAT(log, HasSubstr("[info] >> Server version 1535, client version 1535"));
    EXPECT_THAT(log, HasSubstr("[info] >> The client is up to date (version 1535)."));
}

TEST_F(WorkflowProcess, ArchiveThatCannotBeUnpackedEndsTheLauncherWithStatusOne) {
    WriteFile(game_ / "Launcher.exe", ReadFile(HEADLESS_LAUNCHER));
    fs::permissions(game_ / "Launcher.exe", fs::perms::owner_all);
    std::string noise(50000, '\0');
    std::mt19937 random(7);
    // Seed 7 makes the noise the same on every run. Random bytes barely compress, so the
    // 50000-byte entry stays large, and the middle byte of the archive falls inside it.
    for (auto& byte : noise) byte = static_cast<char>(random());
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"a.txt", "good"}, {"b.bin", noise}});
    std::string damaged = ReadFile(ftpRoot_ / "patches/Ardenhold1535.zip");
    damaged[damaged.size() / 2] ^= 0x5A;  // inside the second entry's data
    WriteFile(ftpRoot_ / "patches/Ardenhold1535.zip", damaged);
    // A digest of 32 zeros; no launcher archive is published on the FTP server for this test.
    Publish(std::string(32, '0'));

    auto launcherProcess = StartLauncher();
    ASSERT_EQ(launcherProcess->Wait(kRunWait), 1) << launcherProcess->Stderr();
    // Without a display the message box is written to standard error.
    EXPECT_THAT(launcherProcess->Stderr(), HasSubstr("Error: Extract failed!"));
    // Nothing follows the decompression step in this launcher's view calls.
    EXPECT_EQ(Outline(launcherProcess->pid()).back(), "progress text:Decompressing..");
    // The first entry was written before the damaged one failed, and the downloaded archive is not
    // left in the game folder.
    EXPECT_EQ(ReadFile(game_ / "a.txt"), "good");
    EXPECT_FALSE(FileExists(game_ / "Ardenhold1535.zip"));
    EXPECT_THAT(Log(), HasSubstr("[error] >> Archive Ardenhold1535.zip could not be unpacked"));
}

}  // namespace
