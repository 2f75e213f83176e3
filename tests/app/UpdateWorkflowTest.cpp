// The update workflow end to end against real servers on 127.0.0.1: the operator's update server, a real FTP
// server (pyftpdlib, vsftpd) and a web server with the launcher-file list. One test per state the workflow can
// end in, each checking the files on disk, the calls the view got and the log lines.
#include "WorkflowFixture.h"

namespace {

using namespace workflowtest;
// ---- final states before any download ----

TEST_F(UpdateWorkflow, ServerUnavailableIsTheFinalState) {
    // FreeTcpPort supplies a port that nothing listens on, so the first connection to the update
    // server is refused and the workflow stops in the unavailable state without reaching any other
    // server.
    WriteSettings(testsupport::FreeTcpPort());
    Start();
    // Position 0 is the last call the view gets in this state, so waiting for it means the
    // workflow has settled before the controller is stopped and the calls are compared exactly.
    ASSERT_TRUE(WaitForCall(L"pos:0"));
    StopController();
    EXPECT_THAT(view_.Calls(),
                ElementsAre(L"status:* Update server is not available right now *\n(or no internet connection)",
                            L"pos:0"));
    EXPECT_THAT(Exits(), ElementsAre(0)) << "only the shutdown ends it";
    // The log checks are substring matches, so other lines in the log do not affect them; only the
    // presence of these two lines is required.
    EXPECT_THAT(Log(), HasSubstr("[warning] >> The update server could not be reached."));
    EXPECT_THAT(Log(), HasSubstr("[info] >> Launcher shut down."));
}

TEST_F(UpdateWorkflow, WithoutAServerEntryTheServerIsUnavailableAndNothingRanOnTheCallersThread) {
    // Count=0 leaves the settings with no server entry while the version section is still
    // readable, so the failure comes from the missing entry rather than from an unreadable file.
    WriteFile(game_ / "Server.ini", "[Server]\nCount=0\n[Version]\nFiles=1534\n");
    Start();
    ASSERT_TRUE(WaitForCall(L"pos:0"));
    StopController();
    EXPECT_THAT(view_.Calls(),
                ElementsAre(L"status:* Update server is not available right now *\n(or no internet connection)",
                            L"pos:0"));
    // Every recorded view call must carry a thread id other than the test's own, so even this
    // early failure path runs off the thread that called Start.
    for (const auto& thread : view_.Threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(UpdateWorkflow, WithoutServerIniTheLauncherSaysSoAndEndsWithStatusOne) {
    // A leftover Launcher.old is placed first to show that removing leftovers happens before the
    // settings are read and found missing.
    WriteFile("Launcher.old", "the launcher before");
    Start();  // no Server.ini in the game folder
    // Exits and Messages are read without waiting, so the test relies on the missing-settings exit
    // being recorded by the time Start returns.
    EXPECT_THAT(Exits(), ElementsAre(1));
    EXPECT_THAT(Messages(), ElementsAre("Warning|Configuration file (\"Server.ini\") is missing!|1"));
    EXPECT_FALSE(FileExists("Launcher.old")) << "the leftovers go first";
    StopController();
    // No view call at all: the workflow stops before any connection, so neither a status nor a
    // position reset is sent.
    EXPECT_TRUE(view_.Calls().empty()) << "no update check without settings";
    EXPECT_THAT(Log(), HasSubstr("[error] >> Configuration file Server.ini could not be read."));
}

TEST_F(UpdateWorkflow, ClientNewerThanTheServerIsAnInvalidVersion) {
    // The update server reports 1536 while the second WriteSettings argument makes the client
    // claim 1540, so the client is ahead of the server.
    StartUpdateServer(1536);
    WriteSettings(update_->port(), 1540);
    Start();
    ASSERT_TRUE(WaitForCall(L"status:Invalid client version."));
    // The update server's output gains " closed: " when a session ends; waiting for it shows the
    // launcher closed the session itself before StopController could.
    ASSERT_TRUE(WaitUntil([&] { return update_->Output().find(" closed: ") != std::string::npos; }, kRunWait))
        << "the launcher closes the session";
    StopController();
    EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", L"status:Invalid client version."));
    EXPECT_THAT(Log(), HasSubstr("[info] >> Server version 1536, client version 1540"));
    // The recorded version stays 1540: an invalid version neither downgrades nor rewrites it.
    EXPECT_EQ(RecordedVersion(), "1540");
}

TEST_F(UpdateWorkflow, FtpServerUnavailableIsTheFinalState) {
    StartUpdateServer(1536);  // its FTP server's port is closed
    WriteSettings(update_->port());
    Start();
    // The FTP failure status follows kUpdateRequired, so the version check succeeded and an update
    // was queued before the FTP connection was tried.
    ASSERT_TRUE(WaitForCall(L"status:FTP server is unavailable.\nPlease try again later."));
    StopController();
    EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", kUpdateRequired,
                                           L"status:FTP server is unavailable.\nPlease try again later."));
    // The client starts from the default version 1534, which the update server reports as the
    // version it was asked from.
    EXPECT_THAT(update_->Output(), HasSubstr("asks for the patches from version 1534"));
    // With the client at 1534 and the server at 1536, Ardenhold1535.zip is the first archive
    // queued; the log confirms the queue was built before the FTP attempt.
    EXPECT_THAT(Log(), HasSubstr("[info] >> Queued archive Ardenhold1535.zip"));
    EXPECT_THAT(Log(), HasSubstr("[warning] >> The patch server could not be reached."));
    // Nothing was fetched or installed, so the recorded version is still the starting 1534.
    EXPECT_EQ(RecordedVersion(), "1534");
}

TEST_F(UpdateWorkflow, FtpFolderMissingIsTheFinalState) {
    StartFtp();
    // The second argument names the patch folder the update server hands out; the FTP server runs
    // but has no such folder, so the login succeeds (kFtpConnected) and the folder lookup fails.
    StartUpdateServer(1536, "missing");
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"status:Update failed.\nFTP server path is missing."));
    StopController();
    EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", kUpdateRequired, kFtpConnected,
                                           L"status:Update failed.\nFTP server path is missing."));
    EXPECT_THAT(Log(), HasSubstr("[warning] >> The patch folder missing is missing on the patch server."));
    // The workflow stops before any archive reaches the game folder.
    EXPECT_TRUE(ZipsInGameFolder().empty());
}

// Each case breaks the web server in one way; the result number in the case is the code the log
// reports for that failure.
TEST_F(UpdateWorkflow, EachLauncherCheckFailureIsAFinalStateWithItsText) {
    struct Case {
        std::int8_t result;
        const char* how;
        std::wstring status;
    };
    // All three statuses share the second line "FTP server path is missing." and differ only in
    // the first line, which names the failing step.
    const Case cases[] = {
        {-1, "no web server", L"status:AutoUpdate connection failed.\nFTP server path is missing."},
        {-2, "web server closes at once", L"status:AutoUpdate GET - 1 failed.\nFTP server path is missing."},
        {-3, "list of one piece", L"status:AutoUpdate GET - 2 failed.\nFTP server path is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Resetting web_ stops the previous case's web server; in the -1 case none is started
        // again, so the connection is refused.
        web_.reset();
        // The second constructor argument makes this web server close each connection at once,
        // which yields the -2 result.
        if (c.result == -2) web_ = std::make_unique<workflowtest::ListWebServer>(webRoot_.path(), true);
        if (c.result == -3) {
            // A list line with only one piece, "|Launcher.exe", is readable over HTTP but cannot
            // be parsed as an entry, which yields -3.
            WriteFile(webRoot_ / "launcher/launcher.list", "|Launcher.exe");
            StartWeb();
        }
        // A server version equal to the client's 1534 queues no patch, so only the launcher-file
        // check can decide the final state.
        StartUpdateServer(1534);  // the client is current
        WriteSettings(update_->port());
        // ForgetRun is called before each run because the exact-sequence checks below would
        // otherwise also see the previous case's calls and log.
        ForgetRun();
        Start();
        ASSERT_TRUE(WaitForCall(c.status));
        ASSERT_TRUE(WaitUntil([&] { return update_->Output().find(" closed: ") != std::string::npos; }, kRunWait));
        StopController();
        // No kUpdateRequired appears because the client is current; the failure status is followed
        // by a final position reset.
        EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", c.status, L"pos:0"));
        // std::to_string keeps the sign, so -2 yields the text "(-2)" in the expected log line.
        EXPECT_THAT(Log(), HasSubstr("[warning] >> Launcher-file check failed (" + std::to_string(c.result) + ")"));
    }
}

// ---- updates ----

TEST_F(UpdateWorkflow, UpdateOfThreeArchivesInstallsEachThenPacksAndCompletes) {
    // Archives 1535 to 1537 are placed in the FTP patches folder; with the client at 1534 and the
    // server at 1537, all three must be installed in order.
    for (int v = 1535; v <= 1537; ++v) MakeZip(ftpRoot_ / ("patches/" + Archive(v)), PatchFiles(v));
    // A loose file under UI stands for a resource that packing must take in: it is checked later
    // to be gone from the folder and counted in ui.src.
    PutFile(game_ / "UI/old.dds", "a loose resource from before");
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1537);
    WriteSettings(update_->port());
    Start();
    // On failure the statuses are printed, showing the state the workflow stopped in instead of
    // the buttons.
    ASSERT_TRUE(WaitForCall(L"buttons")) << testing::PrintToString(Statuses());
    StopController();

    // Outline leaves out the range and position calls (Calls keeps them), so it shows only
    // statuses and texts; the installed count in each status rises by one after each archive.
    EXPECT_THAT(Outline(),
                ElementsAre(kConnected, kUpdateRequired, kFtpConnected,
                            L"status:Updating client [0 of 3 update(s) installed]", kApplying,
                            L"progress text:Decompressing..",
                            L"status:Updating client [1 of 3 update(s) installed]", kApplying,
                            L"progress text:Decompressing..",
                            L"status:Updating client [2 of 3 update(s) installed]", kApplying,
                            L"progress text:Decompressing..", L"status:Packing UI..", kCompleted, L"progress text:",
                            L"buttons"));
    // The end of the run: bar full, text empty, range 0 to 100.
    const auto calls = view_.Calls();
    // At least five calls are required before calls.end() - 5 is formed, so a short run fails here
    // instead of reading before the start.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_THAT(std::vector<std::wstring>(calls.end() - 5, calls.end()),
                ElementsAre(kCompleted, L"progress text:", L"range:0-100", L"pos:100", L"buttons"));

    // Each archive recorded its version once installed and deleted, the next one not yet fetched.
    EXPECT_THAT(versionsWritten_, ElementsAre(1535, 1536, 1537));
    // Each entry is the set of zip files present when a version was written; a non-empty set would
    // mean an archive was still on disk when its version was recorded.
    for (const auto& zips : zipsWhenWritten_) EXPECT_TRUE(zips.empty()) << testing::PrintToString(zips);
    EXPECT_EQ(RecordedVersion(), "1537");
    EXPECT_TRUE(ZipsInGameFolder().empty());
    for (int v = 1535; v <= 1537; ++v) {
        EXPECT_EQ(ReadFile(game_ / ("Readme" + std::to_string(v) + ".txt")), "patch " + std::to_string(v) + "\n");
        // Each patch's icon must be gone from UI/icons because packing moved it into the UI data
        // file.
        EXPECT_FALSE(FileExists(game_ / ("UI/icons/icon" + std::to_string(v) + ".dds"))) << "packed";
    }
    EXPECT_FALSE(FileExists(game_ / "UI/old.dds"));
    const std::string data = ReadFile(game_ / "UI/ui.src");
    // The packed data holds the three 60000-byte icons and the 28-byte old.dds: 3 * 60000 + 28 =
    // 180028 bytes.
    EXPECT_EQ(data.size(), 3 * 60000u + std::string("a loose resource from before").size());
    // Finding the 1536 icon's noise inside the data shows the middle archive's icon was packed,
    // not only the last one.
    EXPECT_NE(data.find(Noise(60000, 1536)), std::string::npos);
    const std::string index = ReadFile(game_ / "UI/ui.hdr");
    // The index names the packed entries by their path under UI with backslash separators.
    EXPECT_THAT(index, HasSubstr("icons\\icon1537.dds"));

    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[info] >> 3 archive(s) to install"));
    EXPECT_THAT(log, HasSubstr("[info] >> Queued archive Ardenhold1537.zip"));
    // The version line for the middle archive shows the version is recorded per archive, not only
    // once at the end.
    EXPECT_THAT(log, HasSubstr("[info] >> Client version 1536 recorded from Ardenhold1536.zip (written)"));
    EXPECT_THAT(log, HasSubstr("[info] >> Update completed."));
    // A run that completes must not have logged any error along the way.
    EXPECT_THAT(log, Not(HasSubstr("[error]")));
    EXPECT_THAT(Exits(), ElementsAre(0));
}

TEST_F(UpdateWorkflow, ProgressOfADownloadShowsBytesAndPercentage) {
    // A 300000-byte payload gives an archive large enough for the bar to be set before it is full.
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535, 300000));
    // The expected range, position and kB texts are all built from this size, read from the
    // archive actually served.
    const auto size = static_cast<std::int32_t>(fs::file_size(ftpRoot_ / "patches/Ardenhold1535.zip"));
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port(), 1534, false);
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    const auto calls = view_.Calls();
    const auto starting = std::find(calls.begin(), calls.end(), L"status:Updating client [0 of 1 update(s) installed]");
    ASSERT_NE(starting, calls.end());
    // The bar's range is the archive size in bytes, while the text shows whole kB: 300500 bytes
    // would show as 293 kB by integer division.
    EXPECT_EQ(*(starting + 1), L"range:0-" + std::to_wstring(size));
    EXPECT_EQ(*(starting + 2), L"pos:0");
    EXPECT_EQ(*(starting + 3), L"progress text:Downloading Ardenhold1535.zip [0 kB of " + std::to_wstring(size / 1024) +
                                   L" kB] @ 0 KB/s (% 0.00)");
    // The bar grows to the whole archive, then the installation fills it.
    const auto applying = std::find(starting, calls.end(), kApplying);
    ASSERT_NE(applying, calls.end());
    // The two calls before kApplying are the final position at the full size and the final
    // download text.
    EXPECT_EQ(*(applying - 2), L"pos:" + std::to_wstring(size));
    EXPECT_THAT(*(applying - 1), HasSubstr(L" kB] @ "));
    EXPECT_THAT(*(applying - 1), HasSubstr(L"(% 100.00)"));
    // After kApplying and the decompressing text, the position is set to the full size again.
    EXPECT_EQ(*(applying + 2), L"pos:" + std::to_wstring(size));
}

TEST_F(UpdateWorkflow, PartialArchiveIsResumedAndTheBarStartsAtItsSize) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535, 200000));
    const std::string whole = ReadFile(ftpRoot_ / "patches/Ardenhold1535.zip");
    // The first 100000 bytes of the served archive are put in the game folder as an interrupted
    // download.
    const std::int32_t part = 100000;
    WriteFile(game_ / "Ardenhold1535.zip", whole.substr(0, part));
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    const auto calls = view_.Calls();
    const auto starting = std::find(calls.begin(), calls.end(), L"status:Updating client [0 of 1 update(s) installed]");
    ASSERT_NE(starting, calls.end());
    // The total in the text is whole.size() / 1024, truncated like the sizes in the download
    // texts.
    const std::wstring kb = std::to_wstring(whole.size() / 1024);
    // Six calls from the start status are needed, because the resumed text at starting + 5 is read
    // unchecked.
    ASSERT_GE(calls.end() - starting, 6);
    // The bar is first reset to 0 with a 0 kB text, then jumps to the partial size before anything
    // new arrives.
    EXPECT_THAT(std::vector<std::wstring>(starting + 1, starting + 5),
                ElementsAre(L"range:0-" + std::to_wstring(whole.size()), L"pos:0",
                            L"progress text:Downloading Ardenhold1535.zip [0 kB of " + kb + L" kB] @ 0 KB/s (% 0.00)",
                            L"pos:100000"));
    const std::wstring resumed = *(starting + 5);
    // 100000 / 1024 = 97 by integer division, hence "97 kB"; the speed is still 0 because nothing
    // has been fetched in this run.
    const std::wstring prefix = L"progress text:Downloading Ardenhold1535.zip [97 kB of " + kb + L" kB] @ 0 KB/s (% ";
    ASSERT_EQ(resumed.rfind(prefix, 0), 0u) << resumed;
    // std::stod reads the leading number and stops at the closing parenthesis, so the percentage
    // is parsed without its suffix.
    const double percent = std::stod(resumed.substr(prefix.size()));
    // For a 200000-byte archive the expected value is 50.00; the 0.01 tolerance matches the text's
    // two decimals.
    EXPECT_NEAR(percent, 100.0 * part / static_cast<double>(whole.size()), 0.01);
    EXPECT_THAT(Log(), HasSubstr("[info] >> Resuming at byte 100000"));
    EXPECT_EQ(ReadFile(game_ / "Readme1535.txt"), "patch 1535\n");
    EXPECT_TRUE(ZipsInGameFolder().empty());
    EXPECT_EQ(RecordedVersion(), "1535");
}

TEST_F(UpdateWorkflow, CorruptedArchiveEndsWithExtractFailedKeepingWhatWasGood) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535));
    // The second archive holds a small first entry and a large second one, so damage placed in the
    // middle of the file hits the second entry's data.
    MakeZip(ftpRoot_ / "patches/Ardenhold1536.zip", {{"a-first.txt", "good entry"}, {"b-second.bin", Noise(80000, 9)}});
    std::string damaged = ReadFile(ftpRoot_ / "patches/Ardenhold1536.zip");
    // XOR with 0x55 is certain to change the byte, so the archive no longer matches its own stored
    // data.
    damaged[damaged.size() / 2] ^= 0x55;  // inside the second entry's data
    WriteFile(ftpRoot_ / "patches/Ardenhold1536.zip", damaged);
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1536);
    WriteSettings(update_->port());
    Start();
    // The extraction failure ends the run with status 1, so the test waits for the exit instead of
    // the buttons.
    ASSERT_TRUE(WaitForExit());
    EXPECT_THAT(Exits(), ElementsAre(1));
    EXPECT_THAT(Messages(), ElementsAre("Error|Extract failed!|2"));
    StopController();

    // The view's last status is still kApplying: the failure is shown in the message box, not as a
    // status.
    EXPECT_EQ(Statuses().back(), kApplying);
    EXPECT_FALSE(Has(L"buttons"));
    // 1535 was installed before 1536 failed, and the damaged archive's first entry was written
    // before the damaged one was reached.
    EXPECT_EQ(ReadFile(game_ / "Readme1535.txt"), "patch 1535\n");
    EXPECT_EQ(ReadFile(game_ / "a-first.txt"), "good entry");
    EXPECT_FALSE(FileExists(game_ / "b-second.bin"));
    EXPECT_TRUE(ZipsInGameFolder().empty()) << "the damaged archive is deleted: the next start fetches it anew";
    // Only the intact archive recorded its version; 1536 stays unrecorded.
    EXPECT_EQ(RecordedVersion(), "1535");
    EXPECT_THAT(Log(), HasSubstr("[error] >> Archive Ardenhold1536.zip could not be unpacked"));
    EXPECT_THAT(Log(), HasSubstr("[info] >> Failed archive deleted."));
}

// ---- the launcher's own files ----

TEST_F(UpdateWorkflow, LauncherFileThatDiffersIsFetchedAndFixed) {
    // The local Patcher.dll holds "patcher v1" while the list names "patcher v2", so the check
    // finds it different.
    WriteFile("Patcher.dll", "patcher v1");
    PublishList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
    // A launcher file's archive is served from the FTP launcher folder under the file's name
    // followed by .zip.
    MakeZip(ftpRoot_ / "launcher/Patcher.dll.zip", {{"Patcher.dll", "patcher v2"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1534);  // the client is current
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    // No kUpdateRequired here because the client is current, yet the launcher file is still shown
    // as one update being installed.
    EXPECT_THAT(Outline(), ElementsAre(kConnected, kFtpConnected, L"status:Updating client [0 of 1 update(s) installed]",
                                       kApplying, L"progress text:Decompressing..", kCompleted, L"progress text:",
                                       L"buttons"));
    EXPECT_EQ(ReadFile("Patcher.dll"), "patcher v2");
    EXPECT_TRUE(ZipsInGameFolder().empty());
    EXPECT_TRUE(versionsWritten_.empty()) << "a launcher archive leaves the client version alone";
    EXPECT_EQ(RecordedVersion(), "1534");
    EXPECT_THAT(Log(), HasSubstr("[info] >> Launcher file Patcher.dll differs from the list; fetching its archive."));
    // The login line carries the FTP server's address and port, showing which server the launcher
    // archive came from.
    EXPECT_THAT(Log(), HasSubstr("[info] >> Logging in to the patch server 127.0.0.1:" + std::to_string(ftp_->port())));
}

TEST_F(UpdateWorkflow, LauncherArchiveWithoutTheListedDigestIsFetchedOnceAndTheGameStaysPlayable) {
    WriteFile("Patcher.dll", "patcher v1");
    // The list wants "patcher v3" but the served archive holds v2, so Patcher.dll still differs
    // after install; Skin.dat is missing locally and is fetched as well.
    PublishList({{"Patcher.dll", "patcher v3"}, {"Skin.dat", "skin v2"}});
    MakeZip(ftpRoot_ / "launcher/Patcher.dll.zip", {{"Patcher.dll", "patcher v2"}});
    MakeZip(ftpRoot_ / "launcher/Skin.dat.zip", {{"Skin.dat", "skin v2"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1534);
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    // Patcher.dll once, then the other file still gets its turn.
    EXPECT_THAT(Statuses(),
                ElementsAre(kConnected, kFtpConnected, L"status:Updating client [0 of 1 update(s) installed]",
                            kApplying, kFtpConnected, L"status:Updating client [0 of 1 update(s) installed]", kApplying,
                            L"status:Update completed.\nPatcher.dll could not be updated."));
    // Patcher.dll keeps the v2 from the archive: it is not fetched again even though the list
    // still differs.
    EXPECT_EQ(ReadFile("Patcher.dll"), "patcher v2");
    EXPECT_EQ(ReadFile("Skin.dat"), "skin v2");
    EXPECT_THAT(Log(), HasSubstr("[warning] >> Launcher file Patcher.dll still differs from the list after its "
                                 "archive was installed."));
}

TEST_F(UpdateWorkflow, NewLauncherDeliveredAfterTheLastPatchTakesOver) {
    // The list wants "launcher v2" and the launcher archive delivers it as Launcher2.exe.
    PublishList({{"Launcher.exe", "launcher v2"}});
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535));
    MakeZip(ftpRoot_ / "launcher/Launcher.exe.zip", {{"Launcher2.exe", "launcher v2"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    Start();
    // takeovers_ counts hand-overs to a new launcher; waiting for it replaces waiting for the
    // buttons, which this run never shows.
    ASSERT_TRUE(WaitUntil([&] { return takeovers_ > 0; }, kRunWait));
    StopController();

    // One takeover only, after the patch and the launcher archive were both installed.
    EXPECT_EQ(takeovers_, 1);
    EXPECT_EQ(ReadFile("Launcher2.exe"), "launcher v2");
    EXPECT_EQ(RecordedVersion(), "1535") << "the patch recorded its version, the launcher archive none";
    EXPECT_THAT(versionsWritten_, ElementsAre(1535));
    EXPECT_FALSE(Has(L"buttons")) << "the new launcher finishes the update";
    EXPECT_TRUE(ZipsInGameFolder().empty());
}

TEST_F(UpdateWorkflow, RightAfterATakeoverADifferingLauncherIsNotFetchedAgain) {
    // A Launcher.old marks the run right after a takeover; the list differs for Launcher.exe but
    // the archive must not be fetched.
    WriteFile("Launcher.old", "the launcher before");
    PublishList({{"Launcher.exe", "launcher v3"}});
    MakeZip(ftpRoot_ / "launcher/Launcher.exe.zip", {{"Launcher2.exe", "launcher v2"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1534);
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    // Launcher.old is removed at start, and no Launcher2.exe appears because the archive was never
    // downloaded.
    EXPECT_FALSE(FileExists("Launcher.old"));
    EXPECT_FALSE(FileExists("Launcher2.exe"));
    // Only two statuses: no FTP connection is made, and completion names Launcher.exe as not
    // updated.
    EXPECT_THAT(Statuses(), ElementsAre(kConnected, L"status:Update completed.\nLauncher.exe could not be updated."));
}

// ---- signed updates ----

const std::wstring kArchiveRefused =
    L"status:Update refused: the patch is not signed by the publisher.\nPlease try again later.";
// The status shown when the launcher-file list fails its signature check, used by the list test
// below.
const std::wstring kListRefused =
    L"status:Update refused: the launcher file list is not signed by the publisher.\nPlease try again later.";

// Both keys are generated for each test; the publisher's public key is given to the launcher, the
// stranger's is used only to make signatures it must refuse.
class SignedUpdate : public UpdateWorkflow {
protected:
    SignedUpdate() : publisher_(*launcher::SigningKey::Generate()), stranger_(*launcher::SigningKey::Generate()) {
        UsePublicKey(launcher::FormatPublicKey(publisher_.publicKey()));
    }

    // The launcher-file list, signed as the launcher fetches it (the list path "launcher").
    void PublishSignedList(const std::map<std::string, std::string>& files) {
        PublishList(files);
        // The list is signed under the name LauncherFileListName("launcher"), so a correct
        // signature over the same bytes under another list path does not match.
        Sign(webRoot_ / "launcher/launcher.list", launcher::LauncherFileListName("launcher"), publisher_);
    }

    // The key whose public half the launcher is configured with.
    launcher::SigningKey publisher_;
    // A second key that the launcher does not know.
    launcher::SigningKey stranger_;
};

TEST_F(SignedUpdate, SignedUpdateOfThreeArchivesInstallsAndLeavesNoSignatureBehind) {
    for (int v = 1535; v <= 1537; ++v) {
        MakeZip(ftpRoot_ / ("patches/" + Archive(v)), PatchFiles(v));
        // Each archive is signed under its own archive name, which is the name the launcher checks
        // it against.
        Sign(ftpRoot_ / ("patches/" + Archive(v)), Archive(v), publisher_);
    }
    // A signature left from an interrupted run must not be resumed into.
    WriteFile(game_ / "Ardenhold1536.zip.sig", "zentrel-sig-1 stale");
    PublishSignedList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1537);
    WriteSettings(update_->port(), 1534, false);
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons")) << testing::PrintToString(Statuses());
    StopController();

    // Fetching a signature shows nothing of its own.
    EXPECT_THAT(Outline(), ElementsAre(kConnected, kUpdateRequired, kFtpConnected,
                                       L"status:Updating client [0 of 3 update(s) installed]", kApplying,
                                       L"progress text:Decompressing..",
                                       L"status:Updating client [1 of 3 update(s) installed]", kApplying,
                                       L"progress text:Decompressing..",
                                       L"status:Updating client [2 of 3 update(s) installed]", kApplying,
                                       L"progress text:Decompressing..", kCompleted, L"progress text:", L"buttons"));
    EXPECT_EQ(RecordedVersion(), "1537");
    for (int v = 1535; v <= 1537; ++v)
        EXPECT_EQ(ReadFile(game_ / ("Readme" + std::to_string(v) + ".txt")), "patch " + std::to_string(v) + "\n");
    // Neither a signature nor an archive may remain in the game folder after a signed run,
    // including the stale one placed beforehand.
    for (const auto& [name, content] : GameFolder()) {
        EXPECT_FALSE(name.ends_with(".sig")) << name;
        EXPECT_FALSE(name.ends_with(".zip")) << name;
    }
    const std::string log = Log();
    // The log names the configured key in the same format UsePublicKey was given.
    EXPECT_THAT(log, HasSubstr("[info] >> Updates are verified with the key " +
                               launcher::FormatPublicKey(publisher_.publicKey())));
    EXPECT_THAT(log, HasSubstr("[info] >> Launcher file list launcher/launcher.list verified."));
    for (int v = 1535; v <= 1537; ++v) EXPECT_THAT(log, HasSubstr("[info] >> Archive " + Archive(v) + " verified."));
    EXPECT_THAT(log, Not(HasSubstr("[error]")));
    // With a key configured, the unverified-updates notice must not appear.
    EXPECT_THAT(log, Not(HasSubstr("updates are not verified")));
}

// Each archive that is not exactly what the publisher signed under its name is refused before anything of it
// is written: the game folder stays as it was, the archive is deleted (fetched whole at the next start).
TEST_F(SignedUpdate, ArchiveNotSignedAsItIsIsRefusedWithTheGameFolderUnchanged) {
    struct Case {
        const char* how;
        std::function<void(const std::string& archive)> publish;
    };
    // Each case leaves the 1535 archive on the FTP server in a state that must not pass the check
    // for the name Ardenhold1535.zip.
    const Case cases[] = {
        {"one byte changed",
         [&](const std::string& archive) {
             // The signature is made over the intact archive, then one bit is flipped, so the
             // bytes no longer match what was signed.
             Sign(archive, Archive(1535), publisher_);
             std::string bytes = ReadFile(archive);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFile(archive, bytes);
         }},
        {"an older archive renamed to a newer version",
         [&](const std::string& archive) { Sign(archive, Archive(1534), publisher_); }},
        {"signed with another key", [&](const std::string& archive) { Sign(archive, Archive(1535), stranger_); }},
        {"no signature", [](const std::string&) {}},
        {"a signature that is no signature",
         [](const std::string& archive) { WriteFile(archive + ".sig", "<html>Not found</html>\n"); }},
    };
    PublishSignedList({{"Launcher.exe", "launcher v1"}});
    PutFile(game_ / "UI/old.dds", "a loose resource from before");
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The patches folder is cleared so no archive or signature from the previous case is
        // served.
        fs::remove_all(ftpRoot_ / "patches");
        const std::string archive = ftpRoot_ / ("patches/" + Archive(1535));
        MakeZip(archive, PatchFiles(1535));
        c.publish(archive);
        // Writing the settings again puts the client back at 1534 so each case queues the same
        // archive.
        WriteSettings(update_->port(), 1534);
        // The snapshot is taken after the settings are written, so only changes made by the run
        // are compared.
        const auto before = GameFolder();
        ForgetRun();
        Start();
        ASSERT_TRUE(WaitForExit());
        EXPECT_THAT(Exits(), ElementsAre(1));
        EXPECT_THAT(Messages(), ElementsAre("Error|Update refused: the patch is not signed by the publisher.|2"));
        StopController();

        EXPECT_EQ(Statuses().back(), kArchiveRefused);
        // No kApplying: the refusal comes before any installation starts.
        EXPECT_FALSE(Has(kApplying));
        EXPECT_FALSE(Has(L"buttons"));
        EXPECT_EQ(GameFolder(), before) << "nothing unpacked, no archive or signature left, no version recorded";
        EXPECT_TRUE(versionsWritten_.empty());
        EXPECT_THAT(Log(), HasSubstr("[error] >> Archive Ardenhold1535.zip refused: it is not signed with the "
                                     "update key."));
    }
}

// The list decides which launcher files are replaced: one that is not the publisher's starts nothing.
TEST_F(SignedUpdate, LauncherFileListNotSignedAsItIsStartsNoDownloadAndReplacesNoFile) {
    struct Case {
        const char* how;
        std::function<void()> publish;
    };
    // The path of the list on the web server; its signature sits next to it with a .sig suffix.
    const std::string listFile = webRoot_ / "launcher/launcher.list";
    const Case cases[] = {
        {"a digest changed after signing",
         [&] {
             // A correct signature is made for a list with Patcher.dll v1, then the list is
             // republished naming v2, so the signature covers other content.
             PublishSignedList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v1"}});
             PublishList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
         }},
        {"no signature",
         [&] {
             PublishList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
             // The signature file is removed explicitly because the previous case left one next to
             // the list.
             fs::remove(listFile + ".sig");
         }},
        {"signed with another key",
         [&] {
             PublishList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
             Sign(listFile, launcher::LauncherFileListName("launcher"), stranger_);
         }},
        {"signed under another list path",
         [&] {
             PublishList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
             // The publisher's key is used, but under the name for the list path "beta", so the
             // name the launcher checks does not match.
             Sign(listFile, launcher::LauncherFileListName("beta"), publisher_);
         }},
    };
    WriteFile("Patcher.dll", "patcher v1");
    MakeZip(ftpRoot_ / "launcher/Patcher.dll.zip", {{"Patcher.dll", "patcher v2"}});
    // The launcher archive itself is correctly signed, so only the list's signature can stop the
    // fetch.
    Sign(ftpRoot_ / "launcher/Patcher.dll.zip", "Patcher.dll.zip", publisher_);
    StartFtp();
    StartWeb();
    StartUpdateServer(1534);  // the client is current
    WriteSettings(update_->port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.publish();
        const auto before = GameFolder();
        ForgetRun();
        Start();
        ASSERT_TRUE(WaitForCall(kListRefused));
        StopController();

        // No kFtpConnected: the refusal comes before any FTP connection is made.
        EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", kListRefused, L"pos:0"));
        EXPECT_EQ(GameFolder(), before);
        // Result -4 is the list refusal, next to -1 to -3 for the web failures tested earlier.
        EXPECT_THAT(Log(), HasSubstr("[warning] >> Launcher-file check failed (-4)"));
        EXPECT_THAT(Log(), Not(HasSubstr("Logging in to the patch server")));
    }
}

TEST_F(SignedUpdate, LauncherArchiveIsInstalledOnlyWhenSigned) {
    WriteFile("Patcher.dll", "patcher v1");
    PublishSignedList({{"Launcher.exe", "launcher v1"}, {"Patcher.dll", "patcher v2"}});
    MakeZip(ftpRoot_ / "launcher/Patcher.dll.zip", {{"Patcher.dll", "patcher v2"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1534);
    WriteSettings(update_->port());

    // Unsigned first: refused, the file stays.
    Start();
    ASSERT_TRUE(WaitForExit());
    EXPECT_THAT(Exits(), ElementsAre(1));
    StopController();
    EXPECT_EQ(Statuses().back(), kArchiveRefused);
    EXPECT_EQ(ReadFile("Patcher.dll"), "patcher v1");
    // After a refusal neither the archive nor its signature file is left behind.
    EXPECT_FALSE(FileExists("Patcher.dll.zip"));
    EXPECT_FALSE(FileExists("Patcher.dll.zip.sig"));

    // Signed under its queued name: installed.
    Sign(ftpRoot_ / "launcher/Patcher.dll.zip", "Patcher.dll.zip", publisher_);
    ForgetRun();
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();
    EXPECT_EQ(ReadFile("Patcher.dll"), "patcher v2");
    EXPECT_THAT(Statuses().back(), kCompleted);
}

TEST_F(SignedUpdate, MalformedKeyFetchesNothing) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535));
    Sign(ftpRoot_ / "patches/Ardenhold1535.zip", Archive(1535), publisher_);
    PublishSignedList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    // Dropping the first character keeps the format but leaves too few digits for a key.
    UsePublicKey(launcher::FormatPublicKey(publisher_.publicKey()).substr(1));  // 63 digits
    WriteSettings(update_->port());
    const auto before = GameFolder();
    Start();
    const std::wstring refused = L"status:Update key in Server.ini is invalid.\nUpdates are refused.";
    ASSERT_TRUE(WaitForCall(refused));
    std::this_thread::sleep_for(1s);  // time enough for a connection that should not come
    StopController();

    // Only the refusal and a position reset: not even the update server is contacted.
    EXPECT_THAT(view_.Calls(), ElementsAre(refused, L"pos:0"));
    // The update server's output must show no connection during the run and the extra second of
    // waiting.
    EXPECT_THAT(update_->Output(), Not(HasSubstr("connected")));
    EXPECT_EQ(GameFolder(), before);
    EXPECT_THAT(Log(), HasSubstr("[error] >> The update key in Server.ini is not a key: no update is installed."));
}

// Without a key the launcher installs as it always has, fetches no signature, and says so once in its log.
TEST_F(UpdateWorkflow, WithoutAKeyUpdatesAreInstalledUncheckedAndTheLogSaysSoOnce) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535));
    MakeZip(ftpRoot_ / "patches/Ardenhold1536.zip", PatchFiles(1536));
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1536);
    WriteSettings(update_->port());
    Start();
    ASSERT_TRUE(WaitForCall(L"buttons"));
    StopController();

    EXPECT_EQ(RecordedVersion(), "1536");
    EXPECT_EQ(ReadFile("Readme1536.txt"), "patch 1536\n");
    const std::string log = Log();
    const std::string notice = "[warning] >> No update key in Server.ini: updates are not verified.";
    ASSERT_THAT(log, HasSubstr(notice));
    // The first and last positions of the notice being equal means it occurs exactly once.
    EXPECT_EQ(log.find(notice), log.rfind(notice)) << "once";
    // Without a key the log may not mention signatures at all, so no signature was fetched.
    EXPECT_THAT(log, Not(HasSubstr("signature")));
    EXPECT_THAT(log, Not(HasSubstr("Archive Ardenhold1535.zip verified.")));
    EXPECT_THAT(log, Not(HasSubstr("Launcher file list launcher/launcher.list verified.")));
}

// ---- shutting down ----

TEST_F(UpdateWorkflow, ShutDownDuringADownloadStopsItAndKeepsThePart) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535, 2000000));
    PublishList({{"Launcher.exe", "launcher v1"}});
    // The FTP server sends 200 * 1024 bytes a second, so the roughly 2 MB payload takes many
    // seconds and is still downloading at shutdown.
    StartFtp(200 * 1024);
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    Start();
    // The wait ends once the partial archive has some bytes in the working folder, so the shutdown
    // surely falls inside the transfer.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists("Ardenhold1535.zip") && fs::file_size("Ardenhold1535.zip") > 0; },
                          kRunWait));
    const auto start = std::chrono::steady_clock::now();
    // ShutDown is timed on the test thread; its return marks the end of the wait for the download.
    controller_->ShutDown();
    const auto took = std::chrono::steady_clock::now() - start;
    // The transfer stops after the chunk in hand: with the server sending a burst a second, within seconds.
    EXPECT_LT(took, 5s);
    EXPECT_THAT(Exits(), ElementsAre(0));
    EXPECT_TRUE(Messages().empty());
    // The controller is destroyed before StopController, so the checks below read the files after
    // the workflow has fully let go of them.
    controller_.reset();
    StopController();

    // The partial archive survives the shutdown so a later run can resume from it.
    EXPECT_GT(fs::file_size("Ardenhold1535.zip"), 0u);
    EXPECT_FALSE(FileExists("Readme1535.txt"));
    EXPECT_EQ(RecordedVersion(), "1534");
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[info] >> Stopping the running download."));
    EXPECT_THAT(log, HasSubstr("stopped for the shutdown"));
    EXPECT_THAT(log, HasSubstr("[info] >> Logging out of the patch server."));
    EXPECT_THAT(log, HasSubstr("[info] >> Launcher shut down."));
}

// vsftpd may take its time over an aborted transfer; the shutdown then leaves the client to the end of the
// process instead of destroying it under the task. Either way it ends in bounded time and the part stays.
TEST_F(UpdateWorkflow, ShutDownDuringAVsftpdDownloadEndsInBoundedTime) {
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", PatchFiles(1535, 3000000));
    // vsftpd serves the FTP root at the same 200 * 1024 bytes a second as the other shutdown test.
    workflowtest::VsftpdServer vsftpd(ftpRoot_.path(), 200 * 1024);
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartWeb();
    workflowtest::UpdateServerSettings settings;
    settings.version = 1535;
    settings.checkServer = WebAddress();
    // Both the launcher and patch FTP addresses point at vsftpd, so every FTP connection goes to
    // it.
    settings.launcherFtpServer = settings.patchFtpServer = "127.0.0.1:" + std::to_string(vsftpd.port());
    // Not confined to its folder (it runs as whoever starts it), vsftpd shows the whole file system.
    settings.folder = ftpRoot_ / "patches";
    settings.archives[1535] = Archive(1535);
    update_ = std::make_unique<workflowtest::UpdateServer>(settings);
    WriteSettings(update_->port());
    launcher::WorkflowServices services;
    // shutdownWait caps how long the shutdown waits for the download task; at 1 s the 4 s bound
    // below leaves room for the rest of the shutdown.
    services.shutdownWait = 1s;
    Start(services);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists("Ardenhold1535.zip") && fs::file_size("Ardenhold1535.zip") > 0; },
                          kRunWait));
    const auto start = std::chrono::steady_clock::now();
    controller_->ShutDown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_THAT(Exits(), ElementsAre(0));
    // The task ends on its own (the abort, or the reply time-out) before the pool lets the controller go.
    controller_.reset();
    StopController();

    EXPECT_TRUE(Messages().empty());
    EXPECT_GT(fs::file_size("Ardenhold1535.zip"), 0u);
    EXPECT_FALSE(FileExists("Readme1535.txt"));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[info] >> Stopping the running download."));
    const bool loggedOut = log.find("Logging out of the patch server.") != std::string::npos;
    const bool leftRunning = log.find("its FTP client is left to the end of the process") != std::string::npos;
    // The != on two bools holds only when exactly one is true: either the client logged out or it
    // was left to the end of the process, never both or neither.
    EXPECT_TRUE(loggedOut != leftRunning) << log;
}

}  // namespace
