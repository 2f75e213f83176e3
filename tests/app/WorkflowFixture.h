// The in-process update workflow against real servers on 127.0.0.1, shared by the workflow's tests: a game
// folder to run in, the servers of an update run, the controller with hooks that record what it did instead of
// ending the test, and readers of what the view, the log and the game folder show afterwards.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "RecordingView.h"
#include "TestSupport.h"
#include "WorkflowServers.h"
#include "app/LauncherFiles.h"
#include "app/NetworkService.h"
#include "app/PackStage.h"
#include "app/Settings.h"
#include "app/UpdateController.h"
#include "base/LauncherLog.h"
#include "patch/ResourcePacker.h"
#include "patch/UpdateSignature.h"

namespace workflowtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

inline constexpr auto kRunWait = 60s;  // generous: the machine is shared

// Each status is compared whole against a recorded view call, "status:" prefix included, so the
// text must match character for character.
inline const std::wstring kConnected = L"status:Successfully connected to the update server.\nRequesting update information..";
inline const std::wstring kUpdateRequired = L"status:Update required, requestint patch list..";
inline const std::wstring kFtpConnected = L"status:FTP connection successful.\nStarting update now..";
inline const std::wstring kApplying = L"status:Applying update..";
inline const std::wstring kCompleted = L"status:Update completed.";

// Gives the same bytes for the same size and seed, so a test can rebuild expected content. The
// seed is spread by one multiply; each byte is then bits 16 to 23 of a multiply-add state.
inline std::string Noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return bytes;
}

// What a patch archive of a version brings: a readme at the top and a loose resource for the UI folder.
inline std::map<std::string, std::string> PatchFiles(int version, std::size_t resourceSize = 60000) {
    // For example, PatchFiles(1535) gives Readme1535.txt holding "patch 1535\n" and
    // UI/icons/icon1535.dds with 60000 noise bytes seeded by 1535.
    return {{"Readme" + std::to_string(version) + ".txt", "patch " + std::to_string(version) + "\n"},
            {"UI/icons/icon" + std::to_string(version) + ".dds", Noise(resourceSize, static_cast<unsigned>(version))}};
}

// Archive(1535) is "Ardenhold1535.zip", the name the update server lists for that version.
inline std::string Archive(int version) { return "Ardenhold" + std::to_string(version) + ".zip"; }

class UpdateWorkflow : public ::testing::Test {
protected:
    // game_ is declared before inGame_, so the folder exists before the working directory moves
    // into it. After that, relative paths such as "Server.ini" in the tests resolve inside the
    // game folder.
    UpdateWorkflow() : inGame_(game_.path()) {
        fs::create_directories(game_ / "Zentrel/logs");
        launcher::CreateLauncherLogAt(game_ / "Zentrel/logs/launcher.log");
        fs::create_directories(ftpRoot_ / "patches");
        fs::create_directories(ftpRoot_ / "launcher");
        fs::create_directories(webRoot_ / "launcher");
        WriteFile("Launcher.exe", "launcher v1");
        // The packer sees the game client as never running, and closing it does nothing.
        packer_.SetGameClientControl([] { return false; }, [] {});
    }

    // The controller and its threads stop before the launcher log is released, so nothing still
    // running writes to a log that is gone.
    ~UpdateWorkflow() override {
        StopController();
        launcher::LauncherLog.reset();
    }

    // ---- the world ----

    void WriteSettings(int updatePort, int clientVersion = 1534, bool pack = true) {
        // WriteSettings(4000) writes Port=4000, Files=1534 and Status=1, followed by the [Update]
        // section if UsePublicKey set one.
        WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=" + std::to_string(updatePort) +
                                            "\n[Version]\nFiles=" + std::to_string(clientVersion) +
                                            "\n[Join]\nRegistration site=http://127.0.0.1:1\n[Hdr]\nStatus=" +
                                            (pack ? "1" : "0") + "\n" + updateSection_);
    }

    // The publisher's key in the Server.ini written next (an empty text: none).
    void UsePublicKey(const std::string& keyText) {
        // This only takes effect at the next WriteSettings call; a Server.ini already written
        // keeps its old section.
        updateSection_ = keyText.empty() ? "" : "[Update]\nPublicKey=" + keyText + "\n";
    }

    // Writes PATH.sig signed by `key` under `name`.
    static void Sign(const std::string& path, const std::string& name, const launcher::SigningKey& key) {
        const auto signature = key.SignFile(path, name);
        // A fatal assertion in a helper returns from Sign only. The calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(signature.has_value()) << path;
        WriteFile(path + ".sig", launcher::FormatSignature(*signature));
    }

    // Every file of the game folder but the log, with its content.
    std::map<std::string, std::string> GameFolder() const {
        std::map<std::string, std::string> files;
        // The walk is recursive and names are relative to the game folder.
        for (const auto& entry : fs::recursive_directory_iterator(game_.path())) {
            const std::string name = fs::relative(entry.path(), game_.path()).string();
            // Anything whose path starts with "Zentrel" is skipped: the log folder, plus whatever
            // a test puts under it.
            if (name.rfind("Zentrel", 0) == 0) continue;
            // Folders appear as "<folder>", so a folder added or removed, even an empty one, shows
            // in a comparison.
            files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<folder>");
        }
        return files;
    }

    // The launcher-file list: each name with the digest of the content given.
    void PublishList(const std::map<std::string, std::string>& files) {
        testsupport::TempDir scratch;
        // Each file adds "name|md5\n|" after a leading "|", and the last "|" is dropped.
        // {"Launcher.exe"} gives "|Launcher.exe|<hex>\n"; an empty map gives an empty list.
        std::string list = "|";
        for (const auto& [name, content] : files) {
            WriteFile(scratch / "file", content);
            list += name + "|" + launcher::FileMd5Hex(scratch / "file") + "\n|";
        }
        list.pop_back();
        WriteFile(webRoot_ / "launcher/launcher.list", list);
    }

    void StartWeb() { web_ = std::make_unique<workflowtest::ListWebServer>(webRoot_.path()); }
    void StartFtp(long bytesPerSecond = 0) {
        ftp_ = std::make_unique<workflowtest::PatchFtpServer>(ftpRoot_.path(), bytesPerSecond);
    }
    // Needs ftp_ to be started; the same holds for web_ in WebAddress.
    std::string FtpAddress() const { return "127.0.0.1:" + std::to_string(ftp_->port()); }
    std::string WebAddress() const { return "127.0.0.1:" + std::to_string(web_->port()); }

    // The update server publishing `version`, with the archives from 1535 up to it on the FTP server.
    void StartUpdateServer(int version, const std::string& folder = "patches") {
        workflowtest::UpdateServerSettings settings;
        settings.version = version;
        // Without a web server, the check server points at a port from FreeTcpPort, and the
        // launcher FTP server at port 1.
        settings.checkServer = web_ ? WebAddress() : "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
        settings.launcherFtpServer = ftp_ ? FtpAddress() : "127.0.0.1:1";
        settings.patchFtpServer = ftp_ ? FtpAddress() : "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
        settings.folder = folder;
        // A version below 1535 publishes no archives.
        for (int v = 1535; v <= version; ++v) settings.archives[v] = Archive(v);
        update_ = std::make_unique<workflowtest::UpdateServer>(settings);
    }

    // ---- the controller ----

    void Start(launcher::WorkflowServices services = {}) {
        // The fixture owns this service. StopController deletes it only once its threads are gone,
        // so Start needs StopController before it can be called again.
        network_ = new launcher::NetworkService(4);
        services.network = network_;
        // Hooks a test passes in are kept; only the ones left empty get these recording defaults.
        if (!services.takeOverNewLauncher)
            services.takeOverNewLauncher = [this] {
                // A takeover succeeds, and is counted, only when Launcher2.exe exists in the game
                // folder.
                if (!FileExists("Launcher2.exe")) return false;
                ++takeovers_;
                return true;
            };
        if (!services.writeClientVersion)
            services.writeClientVersion = [this](std::uint16_t version) {
                versionsWritten_.push_back(version);
                // Records which archives were still in the game folder at the moment the version
                // was written, then does the real write.
                zipsWhenWritten_.push_back(ZipsInGameFolder());
                return launcher::WriteClientVersion(version);
            };
        services.runPackStage = [this](launcher::IUpdateView& view) { launcher::RunPackStage(view, packer_); };
        services.isGameClientRunning = [] { return false; };
        services.closeGameClient = [] {};
        services.showMessageBox = [this](const std::string& text, const std::string& title, platform::MessageIcon icon) {
            // Message boxes and exits come from the controller's threads, so both lists are
            // guarded by mutex_.
            std::lock_guard<std::mutex> lock(mutex_);
            // A stored message reads "title|text|icon", for example "Error|Extract failed!|2".
            messages_.push_back(title + "|" + text + "|" + std::to_string(static_cast<int>(icon)));
        };
        services.endProcess = [this](int status) {
            std::lock_guard<std::mutex> lock(mutex_);
            exits_.push_back(status);
        };
        // The services are moved into the controller, so the hooks' lambdas live as long as it
        // does.
        controller_ = std::make_unique<launcher::CUpdateController>(view_, std::move(services));
        controller_->StartUpdateCheck();
    }

    // ShutDown as the window's destructor runs it; the session's threads must be gone before the service goes.
    void StopController() {
        // Calling this twice does no harm, because both pointers are cleared. The destructor
        // relies on that.
        if (controller_) {
            controller_->ShutDown();
            controller_.reset();
        }
        if (network_) {
            // If threads are still running after kRunWait, the failure is recorded and the service
            // is deleted anyway.
            EXPECT_TRUE(WaitUntil([&] { return network_->RunningThreads() == 0; }, kRunWait));
            delete network_;
            network_ = nullptr;
        }
    }

    // What the view and the hooks saw of the last run, forgotten before the next one.
    void ForgetRun() {
        // versionsWritten_, zipsWhenWritten_ and takeovers_ are not cleared here; they build up
        // across runs of one test.
        view_.Clear();
        std::lock_guard<std::mutex> lock(mutex_);
        exits_.clear();
        messages_.clear();
    }

    bool WaitForCall(const std::wstring& call) {
        // Polls the recorded calls until this exact call appears or kRunWait runs out.
        return WaitUntil([&] { return Has(call); }, kRunWait);
    }
    bool WaitForExit() {
        return WaitUntil([&] { return !Exits().empty(); }, kRunWait);
    }
    bool Has(const std::wstring& call) const {
        const auto calls = view_.Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The view's calls with the progress of each download (positions and bar texts) left out.
    std::vector<std::wstring> Outline() const {
        // Keeps all other calls in order, so a test can match a whole run without counting
        // progress steps.
        std::vector<std::wstring> outline;
        for (const auto& call : view_.Calls())
            if (call.rfind(L"pos:", 0) != 0 && call.rfind(L"progress text:Downloading", 0) != 0 &&
                call.rfind(L"range:", 0) != 0)
                outline.push_back(call);
        return outline;
    }
    // Statuses().back() is the last status the view showed.
    std::vector<std::wstring> Statuses() const {
        std::vector<std::wstring> statuses;
        for (const auto& call : view_.Calls())
            if (call.rfind(L"status:", 0) == 0) statuses.push_back(call);
        return statuses;
    }
    std::vector<int> Exits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exits_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::string Log() const {
        // One log file is kept per day. The name uses today's local date: tm_year counts from 1900
        // and tm_mon from 0, hence the +1900 and +1.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return ReadFile(launcher::DailyLogFileName(game_ / "Zentrel/logs/launcher.log", local.tm_year + 1900,
                                                   local.tm_mon + 1, local.tm_mday));
    }
    std::string RecordedVersion() const {
        launcher::LauncherSettings settings;
        // Reads back what is on disk; a Server.ini that cannot be loaded fails the test, and the
        // version is returned as decimal text.
        EXPECT_TRUE(launcher::LoadSettingsFrom(game_ / "Server.ini", settings));
        return std::to_string(settings.clientVersion);
    }
    std::vector<std::string> ZipsInGameFolder() const {
        std::vector<std::string> zips;
        // Only the top level of the game folder is searched.
        for (const auto& entry : fs::directory_iterator(game_.path()))
            if (entry.path().extension() == ".zip") zips.push_back(entry.path().filename().string());
        // Sorted, so comparing the list with ElementsAre does not depend on directory order.
        std::sort(zips.begin(), zips.end());
        return zips;
    }

    std::string updateSection_;
    // Members are destroyed in reverse order, so the servers go before the folders they serve
    // from.
    testsupport::TempDir game_;
    testsupport::ScopedChdir inGame_;
    testsupport::TempDir ftpRoot_;
    testsupport::TempDir webRoot_;
    std::unique_ptr<workflowtest::PatchFtpServer> ftp_;
    std::unique_ptr<workflowtest::ListWebServer> web_;
    std::unique_ptr<workflowtest::UpdateServer> update_;

    launcher::ResourcePacker packer_;
    apptest::RecordingView view_;
    launcher::NetworkService* network_ = nullptr;
    std::unique_ptr<launcher::CUpdateController> controller_;
    std::mutex mutex_;
    std::vector<int> exits_;
    std::vector<std::string> messages_;
    std::vector<std::uint16_t> versionsWritten_;
    std::vector<std::vector<std::string>> zipsWhenWritten_;
    // Atomic because the takeover hook runs on the controller's threads while the test reads the
    // count.
    std::atomic<int> takeovers_{0};
};


}  // namespace workflowtest
