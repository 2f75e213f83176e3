// The update workflow when things break, against real servers on 127.0.0.1: an FTP server killed or silent in
// the middle of a transfer or right after its last byte, an update server that hangs up, babbles or stays
// silent, and a game folder on a disk that fills up while downloading, unpacking, packing or recording the
// version. Nothing may crash or hang, the player is told, and nothing already installed is lost.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WorkflowFixture.h"
#include "patch/ResourceIndex.h"

namespace {

using namespace workflowtest;

const std::wstring kUnavailable = L"status:* Update server is not available right now *\n(or no internet connection)";
const std::wstring kDownloadFailedWillResume = L"status:Download failed.\nIt will resume at the next start.";

// Every file the archive brought is in the game folder with the bytes it had at the source.
void ExpectInstalled(const std::map<std::string, std::string>& source) {
    for (const auto& [name, content] : source) {
        ASSERT_TRUE(FileExists(name)) << name;
        EXPECT_TRUE(ReadFile(name) == content) << name << " differs from the source";
    }
}

class WorkflowFault : public UpdateWorkflow {
protected:
    // The update server publishing 1535 from an FTP server of the test's own.
    void StartUpdateServerFor(int ftpPort, const std::string& folder, int version = 1535) {
        workflowtest::UpdateServerSettings settings;
        settings.version = version;
        settings.checkServer = WebAddress();
        settings.launcherFtpServer = settings.patchFtpServer = "127.0.0.1:" + std::to_string(ftpPort);
        settings.folder = folder;
        for (int v = 1535; v <= version; ++v) settings.archives[v] = Archive(v);
        update_ = std::make_unique<workflowtest::UpdateServer>(settings);
    }
};

// ---- the FTP server ----

// A transfer cut short (the server killed, or silent past the time-out) must not be unpacked: the part received
// stays for the next start, which resumes it and installs exactly what the server holds.
TEST_F(WorkflowFault, FtpServerKilledOrSilentMidTransferFailsTheRunAndTheNextStartResumes) {
    enum class Server { kPyftpdlib, kVsftpd };
    enum class Fault { kKilled, kSilent };
    struct Case {
        const char* how;
        Server server;
        Fault fault;
    };
    const Case cases[] = {
        {"pyftpdlib killed", Server::kPyftpdlib, Fault::kKilled},
        {"pyftpdlib silent", Server::kPyftpdlib, Fault::kSilent},
        {"vsftpd killed", Server::kVsftpd, Fault::kKilled},
    };
    StartWeb();
    PublishList({{"Launcher.exe", "launcher v1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(ftpRoot_ / "patches");
        const auto source = PatchFiles(1535, 600000);
        MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", source);
        const std::string whole = ReadFile(ftpRoot_ / "patches/Ardenhold1535.zip");

        // vsftpd, not confined to its folder (it runs as whoever starts it), shows the whole file system.
        std::unique_ptr<workflowtest::VsftpdServer> vsftpd;
        if (c.server == Server::kVsftpd) {
            vsftpd = std::make_unique<workflowtest::VsftpdServer>(ftpRoot_.path(), 100 * 1024);
            StartUpdateServerFor(vsftpd->port(), ftpRoot_ / "patches");
        } else {
            StartFtp(100 * 1024);
            StartUpdateServerFor(ftp_->port(), "patches");
        }
        WriteSettings(update_->port(), 1534, false);
        const std::string settingsBefore = ReadFile(game_ / "Server.ini");
        launcher::WorkflowServices services;
        services.ftpTimeoutSeconds = 2;
        ForgetRun();
        Start(services);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists("Ardenhold1535.zip") && fs::file_size("Ardenhold1535.zip") > 0; },
                              kRunWait));
        if (c.server == Server::kVsftpd)
            vsftpd->Kill();
        else if (c.fault == Fault::kKilled)
            ftp_->Kill();
        else
            ftp_->Pause();
        ASSERT_TRUE(WaitForExit());
        EXPECT_THAT(Exits(), ElementsAre(1));
        EXPECT_THAT(Messages(), ElementsAre("Error|Extract failed!|2"));
        EXPECT_EQ(Statuses().back(), kDownloadFailedWillResume);
        const std::string part = ReadFile("Ardenhold1535.zip");
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), whole.size());
        EXPECT_TRUE(part == whole.substr(0, part.size())) << "the part is the start of the archive";
        EXPECT_FALSE(FileExists("Readme1535.txt")) << "nothing of a cut archive is unpacked";
        EXPECT_EQ(ReadFile(game_ / "Server.ini"), settingsBefore);
        EXPECT_THAT(Log(), HasSubstr("the part received stays for the next start"));
        StopController();
        ftp_.reset();
        vsftpd.reset();

        // The next start resumes where the part ends.
        if (c.server == Server::kVsftpd) {
            vsftpd = std::make_unique<workflowtest::VsftpdServer>(ftpRoot_.path());
            StartUpdateServerFor(vsftpd->port(), ftpRoot_ / "patches");
        } else {
            StartFtp();
            StartUpdateServerFor(ftp_->port(), "patches");
        }
        WriteSettings(update_->port(), 1534, false);
        ForgetRun();
        Start();
        ASSERT_TRUE(WaitForCall(L"buttons")) << testing::PrintToString(Statuses());
        StopController();
        EXPECT_TRUE(Has(L"pos:" + std::to_wstring(part.size())));
        EXPECT_THAT(Log(), HasSubstr("[info] >> Resuming at byte " + std::to_string(part.size())));
        ExpectInstalled(source);
        EXPECT_TRUE(ZipsInGameFolder().empty());
        EXPECT_EQ(RecordedVersion(), "1535");
        for (const auto& [name, content] : source) fs::remove(name);
        ftp_.reset();
    }
}

// All the bytes arrived but not the closing reply: the archive is whole and is installed, not resumed at its
// end, which a server may refuse on every start.
TEST_F(WorkflowFault, ArchiveWhoseBytesAllArrivedIsInstalledThoughTheTransferDidNotEndCleanly) {
    struct Case {
        const char* how;
        workflowtest::PatchFtpOptions server;
        bool wholeArchiveOnDisk;
    };
    const Case cases[] = {
        {"the server is gone right after the last byte", {0, true, false}, false},
        {"a whole archive left by an earlier run, and a server refusing a restart at its end", {0, false, true}, true},
    };
    StartWeb();
    PublishList({{"Launcher.exe", "launcher v1"}});
    const auto source = PatchFiles(1535, 300000);
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.wholeArchiveOnDisk) WriteFile("Ardenhold1535.zip", ReadFile(ftpRoot_ / "patches/Ardenhold1535.zip"));
        ftp_ = std::make_unique<workflowtest::PatchFtpServer>(ftpRoot_.path(), c.server);
        StartUpdateServerFor(ftp_->port(), "patches");
        WriteSettings(update_->port(), 1534, false);
        ForgetRun();
        Start();
        ASSERT_TRUE(WaitUntil([&] { return Has(L"buttons") || !Exits().empty(); }, kRunWait));
        StopController();
        EXPECT_TRUE(Has(L"buttons")) << testing::PrintToString(Statuses());
        EXPECT_THAT(Messages(), ElementsAre());
        ExpectInstalled(source);
        EXPECT_TRUE(ZipsInGameFolder().empty());
        EXPECT_EQ(RecordedVersion(), "1535");
        EXPECT_THAT(Log(), HasSubstr("did not end cleanly, but all"));
        for (const auto& [name, content] : source) fs::remove(name);
        ftp_.reset();
    }
}

// ---- the update server ----

// Whatever the update server does after the connection, the player is told it is not available, in bounded
// time, and the launcher can still be closed at once.
TEST_F(WorkflowFault, UpdateServerThatHangsUpBabblesOrStaysSilentIsReportedUnavailable) {
    const char* modes[] = {"mid-frame", "garbage", "bad-body", "silent", "half-frame"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        workflowtest::ScriptedUpdatePeer peer(mode);
        WriteSettings(peer.port());
        launcher::WorkflowServices services;
        services.replyTimeout = 2s;
        ForgetRun();
        const auto start = std::chrono::steady_clock::now();
        Start(services);
        ASSERT_TRUE(WaitForCall(kUnavailable)) << testing::PrintToString(view_.Calls());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        const auto closing = std::chrono::steady_clock::now();
        StopController();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s) << "closing the launcher never waits on the server";
        EXPECT_THAT(view_.Calls(), ElementsAre(kConnected, L"pos:0", kUnavailable, L"pos:0"));
        for (const auto& thread : view_.Threads()) EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_THAT(Exits(), ElementsAre(0));
        EXPECT_EQ(RecordedVersion(), "1534");
        const std::string log = Log();
        EXPECT_TRUE(log.find("[warning] >> The update server closed the connection without a usable answer.") !=
                        std::string::npos ||
                    log.find("[warning] >> The update server did not answer within 2000 ms.") != std::string::npos)
            << log;
    }
}

// ---- a full disk ----

// A small file system of its own (tmpfs) mounted over the game folder for the test's length.
class DiskFullWorkflow : public WorkflowFault {
protected:
    static constexpr long kDiskBytes = 6 * 1024 * 1024;

    DiskFullWorkflow() {
        if (!Mount()) return;
        mounted_ = true;
        // The mount hides what the fixture put into the folder: the working directory, the log and the
        // launcher go onto the small disk.
        inMount_ = std::make_unique<testsupport::ScopedChdir>(game_.path());
        // The log stays off the small disk, so that it tells all that happened when the disk was full.
        fs::create_directories(game_ / "Zentrel");
        fs::create_directory_symlink(logs_.path(), game_ / "Zentrel/logs");
        launcher::CreateLauncherLogAt(game_ / "Zentrel/logs/launcher.log");
        WriteFile("Launcher.exe", "launcher v1");
    }

    ~DiskFullWorkflow() override {
        StopController();
        launcher::LauncherLog.reset();
        inMount_.reset();
        if (mounted_ && ::umount2(game_.path().c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << game_.path() << ": " << std::strerror(errno);
    }

    void SetUp() override {
        if (!mounted_) GTEST_SKIP() << "no small file system could be mounted for the game folder: " << mountError_;
    }

    // Takes all free space but `bytes` (rounded down to whole pages) with a file in the log folder, which the
    // comparisons of the game folder leave out.
    void FillDiskLeaving(long bytes) {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(game_.path().c_str(), &info), 0);
        const long freeBytes = static_cast<long>(info.f_bavail * info.f_frsize);
        const std::string filler = game_ / ("Zentrel/filler" + std::to_string(fillers_++));
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (freeBytes > bytes) {
            ASSERT_EQ(::posix_fallocate(fd, 0, freeBytes - bytes), 0);
        }
        ::close(fd);
    }

    std::map<std::string, std::string> GameFolderWithout(const std::string& name) const {
        auto files = GameFolder();
        files.erase(name);
        return files;
    }

private:
    bool Mount() {
        // In a mount namespace of the test's own the small disk goes with the process however it ends (a crash,
        // the kill of a time-out), so it is never left over the folder.
        if (::unshare(CLONE_NEWNS) != 0) {
            mountError_ = std::strerror(errno);
            // Without the right to: a user namespace of our own, where we may.
            if (errno != EPERM || !EnterOwnUserNamespace()) {
                mountError_ += std::string(", in a user namespace of our own: ") + std::strerror(errno);
                return false;
            }
        }
        const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=0755";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", game_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            mountError_ = std::strerror(errno);
            return false;
        }
        return true;
    }

    // Our own user and group ids mapped to themselves, so that what the test makes keeps its owner.
    static bool EnterOwnUserNamespace() {
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
               WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1") &&
               WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1");
    }

    static bool WriteProcFile(const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }

    testsupport::TempDir logs_;
    bool mounted_ = false;
    std::string mountError_;
    int fillers_ = 0;
    std::unique_ptr<testsupport::ScopedChdir> inMount_;
};

// What is installed before the update: files of earlier versions and a packed resource pair.
void InstallEarlierVersion() {
    PutFile("Readme1534.txt", "patch 1534\n");
    PutFile("Data/world.bin", Noise(100000, 1534));
    PutFile("UI/ui.hdr", std::string("\0\0\0\0", 4));
    PutFile("UI/ui.src", "");
}

TEST_F(DiskFullWorkflow, DiskFullWhileDownloadingKeepsWhatIsInstalledAndThePart) {
    InstallEarlierVersion();
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"Data/world.bin", Noise(1500000, 1535)}});
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    const auto before = GameFolder();
    FillDiskLeaving(600 * 1024);
    Start();
    ASSERT_TRUE(WaitForExit());
    EXPECT_THAT(Exits(), ElementsAre(1));
    StopController();

    EXPECT_THAT(Messages(), ElementsAre("Error|Extract failed!|2"));
    EXPECT_EQ(Statuses().back(), kDownloadFailedWillResume);
    EXPECT_EQ(GameFolderWithout("Ardenhold1535.zip"), before) << "installed files and Server.ini as they were";
    EXPECT_THAT(Log(), HasSubstr("could not be written completely"));
}

TEST_F(DiskFullWorkflow, DiskFullWhileUnpackingKeepsTheInstalledFileItWouldReplace) {
    InstallEarlierVersion();
    // Small to fetch, large when unpacked.
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip",
            {{"Readme1535.txt", "patch 1535\n"}, {"Data/world.bin", std::string(3 * 1024 * 1024, 'w')}});
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    const auto before = GameFolder();
    FillDiskLeaving(1024 * 1024);
    Start();
    ASSERT_TRUE(WaitForExit());
    EXPECT_THAT(Exits(), ElementsAre(1));
    StopController();

    EXPECT_THAT(Messages(), ElementsAre("Error|Extract failed!|2"));
    EXPECT_EQ(Statuses().back(), kApplying);
    // The entry unpacked before the failing one stays; nothing else changed, no part of a file is left.
    EXPECT_EQ(GameFolderWithout("Readme1535.txt"), before);
    EXPECT_EQ(RecordedVersion(), "1534");
    EXPECT_THAT(Log(), HasSubstr("Cannot read or write the data of entry Data/world.bin"));
}

TEST_F(DiskFullWorkflow, DiskFullWhilePackingKeepsThePairAndTheLooseFile) {
    InstallEarlierVersion();
    PutFile("UI/ui.src", "old resource");
    std::string index = launcher::EncodeUInt32LE(1) + launcher::EncodeIndexEntry("old.dds", 0, 12);
    PutFile("UI/ui.hdr", index);
    const std::string big(2 * 1024 * 1024, 'b');
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"Readme1535.txt", "patch 1535\n"}, {"UI/big.dds", big}});
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port());
    FillDiskLeaving(3 * 1024 * 1024);  // room to unpack the resource, not to pack it too
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Has(L"buttons") || !Exits().empty(); }, kRunWait));
    StopController();

    EXPECT_TRUE(Has(L"status:Packing UI.."));
    EXPECT_EQ(ReadFile("UI/ui.src"), "old resource") << "a failed append is cut back";
    EXPECT_EQ(ReadFile("UI/ui.hdr"), index);
    EXPECT_TRUE(ReadFile("UI/big.dds") == big) << "the loose file stays for the next pack";
    EXPECT_EQ(ReadFile("Readme1535.txt"), "patch 1535\n");
    EXPECT_EQ(RecordedVersion(), "1535");
    EXPECT_THAT(Log(), HasSubstr("Cannot append UI/big.dds to the data file"));
}

TEST_F(DiskFullWorkflow, DiskFullWhileRecordingTheVersionLeavesServerIniAsItWas) {
    InstallEarlierVersion();
    MakeZip(ftpRoot_ / "patches/Ardenhold1535.zip", {{"Readme1535.txt", "patch 1535\n"}});
    PublishList({{"Launcher.exe", "launcher v1"}});
    StartFtp();
    StartWeb();
    StartUpdateServer(1535);
    WriteSettings(update_->port(), 1534, false);
    const std::string settingsBefore = ReadFile("Server.ini");
    launcher::WorkflowServices services;
    // Another program takes the last free byte just before the version is written.
    services.writeClientVersion = [this](std::uint16_t version) {
        FillDiskLeaving(0);
        versionsWritten_.push_back(version);
        return launcher::WriteClientVersion(version);
    };
    Start(services);
    ASSERT_TRUE(WaitUntil([&] { return Has(L"buttons") || !Exits().empty(); }, kRunWait));
    StopController();

    EXPECT_THAT(versionsWritten_, ElementsAre(1535));
    EXPECT_EQ(ReadFile("Server.ini"), settingsBefore);
    EXPECT_EQ(ReadFile("Readme1535.txt"), "patch 1535\n");
    for (const auto& [name, content] : GameFolder()) EXPECT_EQ(name.find(".replacing-"), std::string::npos) << name;
    EXPECT_THAT(Log(), HasSubstr("Cannot write"));
    EXPECT_THAT(Log(), HasSubstr("the client version 1535 is not recorded (errno 28)"));
}

}  // namespace
