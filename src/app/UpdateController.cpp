#include "app/UpdateController.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include <boost/asio/post.hpp>

#include "app/ApplyArchive.h"
#include "app/LauncherFileCheck.h"
#include "app/NetworkService.h"
#include "app/ReplyHandlers.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "base/LauncherLog.h"
#include "base/TextConversion.h"
#include "ftp/BlockingSocket.h"
#include "ftp/LoginParams.h"
#include "ftp/TransferType.h"
#include "net/UpdateMessages.h"
#include "patch/UpdateSignature.h"

namespace launcher {

namespace {

constexpr int kDownloadThreads = 4;
constexpr unsigned kFtpBufferSize = 102400;
// The launcher's own executable, which a takeover replaces.
constexpr const char* kLauncherExecutable = "Launcher.exe";
constexpr const wchar_t* kInvalidUpdateKeyText = L"Update key in Server.ini is invalid.\nUpdates are refused.";
constexpr const char* kRefusedArchiveText = "Update refused: the patch is not signed by the publisher.";

// -1 when the file is missing.
long long FileSizeOnDisk(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

void LogUpdateKey(const UpdateKeySetting& setting) {
    switch (setting.state) {
        case UpdateKeySetting::State::kNotSet:
            LOG_WARN("No update key in Server.ini: updates are not verified.");
            break;
        case UpdateKeySetting::State::kSet:
            LOG_INFO("Updates are verified with the key {}", FormatPublicKey(setting.key));
            break;
        case UpdateKeySetting::State::kMalformed:
            LOG_ERROR("The update key in Server.ini is not a key: no update is installed.");
            break;
    }
}

}  // namespace

CUpdateController::CUpdateController(IUpdateView& view, WorkflowServices services)
    : view_(view), services_(WithLauncherDefaults(std::move(services))), network_(*services_.network) {
    services_.takeOverNewLauncher();
    // Right after a takeover the new launcher is in place: if it still differs from the list, its archive
    // does not bring the listed digest, and fetching it again would restart the launcher over and over.
    if (DeleteLeftovers()) state_.launcherFilesFetched.insert(kLauncherExecutable);
    const bool loaded = LoadSettings();
    if (loaded) {
        LOG_INFO("Configuration file Server.ini read.");
        LogUpdateKey(Settings().updateKey);
    }
    network_.RunThreads();
    pool_ = std::make_unique<DownloadThreadPool>(kDownloadThreads);
    if (!loaded) {
        unusable_ = true;
        LOG_ERROR("Configuration file Server.ini could not be read.");
        services_.showMessageBox(kMissingConfigurationText, kMissingConfigurationTitle, platform::MessageIcon::Warning);
        services_.endProcess(1);
        return;
    }
    PrepareConnection();
}

CUpdateController::~CUpdateController() { StopWork(); }

// ---- the update server ----

void CUpdateController::StartUpdateCheck() {
    if (unusable_) return;
    // Nothing could be verified: nothing is fetched at all.
    if (Settings().updateKey.state == UpdateKeySetting::State::kMalformed) {
        view_.SetStatusText(kInvalidUpdateKeyText);
        view_.SetProgressPos(0);
        return;
    }
    const ConnectionSettings& connection = Connection();
    auto session = net::CUpdaterSession::Create(network_.Loop(), connection.updateHost, connection.updatePort,
                                                Settings().protocolKey);
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session_ = session;
    }
    {
        std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
        replyDeadline_ = std::make_unique<boost::asio::steady_timer>(network_.Loop());
    }
    session->SetOwner(this);
    // Connecting starts with resolving the host name, which may block: never on the caller's (window) thread.
    boost::asio::post(network_.Loop(), [session] { session->Connect(); });
}

void CUpdateController::OnServerConnected() {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket) return;
    LOG_INFO("Connected to the update server.");
    AwaitReply();
    view_.SetStatusText(L"Successfully connected to the update server.\nRequesting update information..");
    view_.SetProgressPos(0);
}

void CUpdateController::OnServerUnavailable() {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket) return;
    LOG_WARN("The update server could not be reached.");
    ShowServerUnavailable();
}

void CUpdateController::OnServerClosed() {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket || !StopAwaitingReply()) return;
    LOG_WARN("The update server closed the connection without a usable answer.");
    ShowServerUnavailable();
}

void CUpdateController::ShowServerUnavailable() {
    view_.SetStatusText(L"* Update server is not available right now *\n(or no internet connection)");
    view_.SetProgressPos(0);
}

void CUpdateController::AwaitReply() {
    std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
    const std::uint64_t reply = ++lastAwaitedReply_;
    awaitedReply_ = reply;
    if (!replyDeadline_) return;
    // A new expiry cancels the wait for the previous one; a wait that had already ended runs its handler all
    // the same, which then finds another reply awaited and does nothing.
    replyDeadline_->expires_after(services_.replyTimeout);
    replyDeadline_->async_wait([this, reply](const boost::system::error_code& error) {
        if (!error) OnReplyTimeout(reply);
    });
}

bool CUpdateController::StopAwaitingReply() {
    std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
    const bool awaited = awaitedReply_ != 0;
    awaitedReply_ = 0;
    if (replyDeadline_) replyDeadline_->cancel();
    return awaited;
}

bool CUpdateController::AwaitingReply() {
    std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
    return awaitedReply_ != 0;
}

void CUpdateController::OnReplyTimeout(std::uint64_t reply) {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket) return;
    // A reply being handled right now is handled whole first; it stops or renews the wait.
    std::lock_guard<std::mutex> handling(replyHandlingMutex_);
    {
        std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
        if (awaitedReply_ != reply) return;
        awaitedReply_ = 0;
    }
    LOG_WARN("The update server did not answer within {} ms.", services_.replyTimeout.count());
    ShowServerUnavailable();
    CloseSession();
}

void CUpdateController::OnServerMessage(const net::Packet& packet) {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket) return;
    std::lock_guard<std::mutex> handling(replyHandlingMutex_);
    // After the time-out the server has been given up (and the player told so): a late reply changes nothing.
    if (!AwaitingReply()) {
        LOG_WARN("A message from the update server that no request awaits is ignored.");
        return;
    }
    switch (packet.opcode) {
        case net::kVersionOpcode: HandleVersionReply(packet); break;
        case net::kDownloadInfoOpcode: HandleDownloadInfo(packet); break;
        default: break;
    }
}

void CUpdateController::HandleVersionReply(const net::Packet& packet) {
    const std::uint16_t current = Connection().currentVersion;
    const VersionDecision decision = ReadVersionDecision(packet, current, state_);
    if (decision.verdict == VersionVerdict::Ignored) {
        LOG_WARN("Version reply ignored: a field is missing or malformed.");
        return;
    }
    LOG_INFO("Server version {}, client version {}", decision.serverVersion, current);
    if (decision.verdict == VersionVerdict::ClientOlder)
        AwaitReply();  // now for the patch list
    else
        StopAwaitingReply();
    switch (decision.verdict) {
        case VersionVerdict::ClientCurrent: {
            const std::int8_t check = CheckLauncherFiles();
            if (check == 1) return;  // the launcher archive's download has closed the session already
            if (check == 0) CompleteUpToDate(decision.serverVersion);
            CloseSession();
            return;
        }
        case VersionVerdict::ClientOlder:
            if (services_.isGameClientRunning()) services_.closeGameClient();
            LOG_INFO("The client is out of date; asking for the patch list.");
            if (auto session = CurrentSession()) session->SendDownloadInfoRequest(current);
            view_.SetStatusText(L"Update required, requestint patch list..");
            return;
        case VersionVerdict::ClientNewer:
            LOG_INFO("The client is newer than the server's version.");
            view_.SetStatusText(L"Invalid client version.");
            CloseSession();
            return;
        case VersionVerdict::Ignored: return;
    }
}

void CUpdateController::HandleDownloadInfo(const net::Packet& packet) {
    const auto list = ReadPatchList(packet);
    if (!list) {
        LOG_WARN("Patch list ignored: a field is missing or an archive name is not a plain name in the game folder.");
        return;
    }
    StopAwaitingReply();
    LOG_INFO("Patch list received.");
    LOG_INFO("Patch folder {} on FTP server {}", list->path, list->ftpHost);
    LOG_INFO("{} archive(s) to install", list->archives.size());
    state_.totalArchives = static_cast<std::int32_t>(list->archives.size());
    state_.installedArchives = 0;
    for (const auto& name : list->archives) {
        LOG_INFO("Queued archive {}", name);
        state_.pendingArchives.push_back(name);
    }
    CloseSession();
    StartPatchDownload(list->ftpHost, list->ftpPort, list->path);
}

std::shared_ptr<net::CUpdaterSession> CUpdateController::CurrentSession() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return session_;
}

void CUpdateController::CloseSession() {
    if (auto session = CurrentSession()) session->Close();
}

// ---- the patch download ----

nsFTP::CFTPClient* CUpdateController::CurrentFtpClient() {
    std::lock_guard<std::mutex> lock(ftpMutex_);
    return ftp_.get();
}

void CUpdateController::StartPatchDownload(const std::string& host, std::uint16_t port, const std::string& path) {
    // A launcher archive after the client patches may come from another server: a client of its own.
    std::unique_ptr<nsFTP::CFTPClient> previous;
    {
        std::lock_guard<std::mutex> lock(ftpMutex_);
        previous = std::move(ftp_);
    }
    previous.reset();  // logs out

    auto created = std::make_unique<nsFTP::CFTPClient>(nsSocket::MakeBlockingSocket(), services_.ftpTimeoutSeconds,
                                                       kFtpBufferSize, 0, L"/");
    created->AttachObserver(this);
    nsFTP::CFTPClient* client = created.get();
    {
        std::lock_guard<std::mutex> lock(ftpMutex_);
        ftp_ = std::move(created);
    }

    LOG_INFO("Logging in to the patch server {}:{}", host, port);
    const nsFTP::CLoginParams logon(Widen(host), port, L"anonymous", Widen(Settings().ftpPassword), L"");
    client->Login(logon);
    if (!client->IsConnected()) {
        LOG_WARN("The patch server could not be reached.");
        view_.SetStatusText(L"FTP server is unavailable.\nPlease try again later.");
        return;
    }
    LOG_INFO("Connected to the patch server.");
    view_.SetStatusText(L"FTP connection successful.\nStarting update now..");
    if (client->ChangeDirectory(Widen(path)) != 0) {
        LOG_WARN("The patch folder {} is missing on the patch server.", path);
        view_.SetStatusText(L"Update failed.\nFTP server path is missing.");
        return;
    }
    LOG_INFO("Patch folder entered.");
    ContinueUpdate();
}

void CUpdateController::ContinueUpdate() {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket || !CurrentFtpClient()) return;

    if (!state_.pendingArchives.empty()) {
        const std::string archive = state_.pendingArchives.front();
        LOG_INFO("Next archive: {}", archive);
        // The entry stays at the front until the archive is installed.
        pool_->Post([this, archive] { RunDownloadJob(archive); });
        return;
    }

    state_.launcherUpdate = false;
    if (CheckLauncherFiles() != 0) return;
    if (Settings().packResources) services_.runPackStage(view_);
    LOG_INFO("Update completed.");
    view_.SetStatusText(CompletedText());
    view_.SetProgressText(L"");
    view_.SetProgressRange(0, 100);
    view_.SetProgressPos(100);
    view_.EnableLaunchButtons();
}

void CUpdateController::RunDownloadJob(const std::string& archive) {
    const WorkGate::Ticket ticket(gate_);
    if (!ticket) return;
    nsFTP::CFTPClient* client = CurrentFtpClient();
    if (!client) return;

    downloadStarted_ = false;
    const std::wstring name = Widen(archive);
    const bool completed =
        client->DownloadFile(name, name, nsFTP::CTransferType(nsFTP::CTransferType::tyImage), true);
    // From here on the client is not used by this task: what follows may replace it.
    if (gate_.Closed()) {
        LOG_INFO("Download of {} stopped for the shutdown; what arrived stays for the next start.", archive);
        return;
    }
    // A local file that could not be opened was reported (OnClientError) and nothing more can follow.
    if (!downloadStarted_) return;
    if (!completed) {
        // A server that went away right after the last byte never sent its closing reply; resuming at the
        // end of the file would only fail again where a server refuses a restart there.
        if (!CurrentArchiveArrivedWhole()) {
            FailDownload();
            return;
        }
        LOG_WARN("The transfer of {} did not end cleanly, but all {} bytes arrived; installing it.", archive,
                 state_.currentArchiveSize);
    }
    if (const auto key = UpdateKeyToCheck()) {
        if (!FetchArchiveSignature(*client, archive)) return;
        const std::string signature = SignatureFileName(archive);
        if (CheckDownloadedArchive(archive, archive, signature, *key) != SignatureCheck::kValid) {
            RefuseArchive(archive);
            return;
        }
        LOG_INFO("Archive {} verified.", archive);
    }
    ApplyArchive();
}

bool CUpdateController::FetchArchiveSignature(nsFTP::CFTPClient& client, const std::string& archive) {
    const std::string signature = SignatureFileName(archive);
    // The client resumes into a file that exists: one left from an earlier run must not be added to.
    std::remove(signature.c_str());
    LOG_INFO("Fetching the signature {}", signature);
    const std::wstring name = Widen(signature);
    fetchingSignature_ = true;
    const bool fetched = client.DownloadFile(name, name, nsFTP::CTransferType(nsFTP::CTransferType::tyImage), true);
    fetchingSignature_ = false;
    if (gate_.Closed()) {
        // The archive is whole; the next start verifies it.
        std::remove(signature.c_str());
        LOG_INFO("Fetching {} stopped for the shutdown.", signature);
        return false;
    }
    // A signature that could not be had reads as missing, which the check refuses.
    if (!fetched) LOG_WARN("The signature {} could not be fetched.", signature);
    return true;
}

// Nothing of the archive was written and the archive is gone: the next start fetches it whole.
void CUpdateController::RefuseArchive(const std::string& archive) {
    LOG_ERROR("Archive {} refused: it is not signed with the update key.", archive);
    view_.SetStatusText(Widen(std::string(kRefusedArchiveText) + "\nPlease try again later."));
    view_.SetProgressText(L"");
    view_.SetProgressPos(0);
    services_.showMessageBox(kRefusedArchiveText, "Error", platform::MessageIcon::Error);
    services_.endProcess(1);
}

// ---- installing ----

void CUpdateController::ApplyArchive() {
    LOG_INFO("Installing archive {}", state_.currentArchivePath);
    try {
        const ArchiveInstaller installer{services_.extractArchive, services_.writeClientVersion};
        if (!InstallCurrentArchive(state_, view_, installer)) {
            FailInstallation();
            return;
        }
        MakeDeliveredLauncherRunnable();
        // Where the takeover cannot end the process (tests), the workflow ends with it all the same.
        if (services_.takeOverNewLauncher()) return;
        ContinueUpdate();
    } catch (const std::exception& error) {
        LOG_ERROR("Installing {} failed: {}", state_.currentArchivePath, error.what());
        FailInstallation();
    }
}

void CUpdateController::FailInstallation() {
    if (std::remove(state_.currentArchivePath.c_str()) == 0) LOG_INFO("Failed archive deleted.");
    services_.showMessageBox("Extract failed!", "Error", platform::MessageIcon::Error);
    services_.endProcess(1);
}

bool CUpdateController::CurrentArchiveArrivedWhole() const {
    return state_.currentArchiveSize > 0 && FileSizeOnDisk(state_.currentArchivePath) == state_.currentArchiveSize;
}

// A transfer that failed part-way leaves a prefix of the archive; the next start resumes it. Only a file
// that cannot be resumed (nothing in it, or more than the server announced) is deleted.
void CUpdateController::FailDownload() {
    const std::string& archive = state_.currentArchivePath;
    const long long onDisk = FileSizeOnDisk(archive);
    const bool resumable = onDisk > 0 && state_.currentArchiveSize > 0 && onDisk <= state_.currentArchiveSize;
    if (resumable) {
        LOG_ERROR("Download of {} failed after {} of {} bytes; the part received stays for the next start.", archive,
                  onDisk, state_.currentArchiveSize);
        view_.SetStatusText(L"Download failed.\nIt will resume at the next start.");
    } else {
        if (std::remove(archive.c_str()) == 0) LOG_INFO("Failed download deleted.");
        LOG_ERROR("Download of {} failed ({} of {} bytes on disk).", archive, onDisk, state_.currentArchiveSize);
        view_.SetStatusText(L"Download failed.\nPlease try again later.");
    }
    services_.showMessageBox("Extract failed!", "Error", platform::MessageIcon::Error);
    services_.endProcess(1);
}

// ---- the launcher's own files ----

std::int8_t CUpdateController::CheckLauncherFiles() {
    const LauncherFileList list = services_.fetchLauncherFileList(state_.checkHost, state_.checkPort, state_.listPath);
    const LauncherCheck check = CompareLauncherFiles(list, state_.launcherFilesFetched);
    if (check.result < 0) {
        LOG_WARN("Launcher-file check failed ({})", static_cast<int>(check.result));
        view_.SetStatusText(LauncherCheckFailureText(check.result));
        view_.SetProgressPos(0);
        return check.result;
    }
    if (check.result == 0) {
        launcherFileNotUpdated_ = check.notUpdated;
        if (!check.notUpdated.empty())
            LOG_WARN("Launcher file {} still differs from the list after its archive was installed.", check.notUpdated);
        return 0;
    }
    LOG_INFO("Launcher file {} differs from the list; fetching its archive.", check.fileToFetch);
    if (services_.isGameClientRunning()) services_.closeGameClient();
    state_.launcherUpdate = true;
    state_.launcherFilesFetched.insert(check.fileToFetch);
    HandleDownloadInfo(MakeLauncherArchiveList(state_, check.fileToFetch));
    return 1;
}

void CUpdateController::CompleteUpToDate(std::uint16_t serverVersion) {
    if (Settings().packResources) services_.runPackStage(view_);
    LOG_INFO("The client is up to date (version {}).", serverVersion);
    view_.SetProgressPos(100);
    view_.SetStatusText(CompletedText());
    view_.EnableLaunchButtons();
}

// The game is playable either way; a launcher file that could not be brought up to date is named.
std::wstring CUpdateController::CompletedText() const {
    if (launcherFileNotUpdated_.empty()) return L"Update completed.";
    return L"Update completed.\n" + Widen(launcherFileNotUpdated_) + L" could not be updated.";
}

// ---- FTP notifications ----

void CUpdateController::OnClientError(const std::wstring& errorText, const std::wstring& sourceFile,
                                      std::uint32_t line) {
    LOG_ERROR("FTP: {} ({}:{})", Narrow(errorText), Narrow(sourceFile), line);
}

void CUpdateController::OnReceiveStarted() {
    LOG_INFO("Receiving data.");
    {
        std::lock_guard<std::mutex> lock(ftpMutex_);
        inTransfer_ = true;
    }
    // A shutdown that came before the transfer loop could not abort it; the loop's own thread can.
    if (gate_.Closed()) AbortTransferFromItsThread();
}

void CUpdateController::OnReceiveFinished(std::int32_t totalBytes) {
    LOG_INFO("Received {} bytes.", totalBytes);
    std::lock_guard<std::mutex> lock(ftpMutex_);
    inTransfer_ = false;
}

void CUpdateController::OnDataReceived(const nsFTP::CFTPClient::TByteVector&, std::int32_t count) {
    if (fetchingSignature_) {
        if (gate_.Closed()) AbortTransferFromItsThread();
        return;
    }
    progress_.bytesReceived += count;
    SampleSpeed(progress_, services_.tickCount());
    view_.SetProgressPos(progress_.bytesReceived);
    ShowDownloadProgress();
    if (gate_.Closed()) AbortTransferFromItsThread();
}

void CUpdateController::OnRestartAccepted(std::int32_t offset) {
    if (fetchingSignature_) return;
    LOG_INFO("Resuming at byte {}", offset);
    ResumeProgressAt(progress_, offset);
    SampleSpeed(progress_, services_.tickCount());
    view_.SetProgressPos(progress_.bytesReceived);
    ShowDownloadProgress();
}

void CUpdateController::OnDownloadStarting(const std::wstring& remoteFile, const std::wstring& localFile,
                                           std::int32_t size) {
    LOG_INFO("Downloading {} into {} ({} bytes)", Narrow(remoteFile), Narrow(localFile), size);
    if (fetchingSignature_) return;
    downloadStarted_ = true;
    state_.currentArchivePath = Narrow(remoteFile);
    state_.currentArchiveSize = size;
    ResetProgress(progress_, services_.tickCount());
    char status[128];
    std::snprintf(status, sizeof status, "Updating client [%d of %d update(s) installed]", state_.installedArchives,
                  state_.totalArchives);
    view_.SetStatusText(Widen(status));
    view_.SetProgressRange(0, size);
    view_.SetProgressPos(0);
    ShowDownloadProgress();
}

void CUpdateController::OnDownloadFinished(const std::wstring& remoteFile, const std::wstring& localFile,
                                           std::int32_t size) {
    LOG_INFO("Download of {} into {} ended ({} bytes announced)", Narrow(remoteFile), Narrow(localFile), size);
}

void CUpdateController::ShowDownloadProgress() {
    view_.SetProgressText(FormatProgressText(state_.currentArchivePath, progress_.bytesReceived,
                                             state_.currentArchiveSize, progress_.speedKBps));
}

void CUpdateController::AbortTransferFromItsThread() {
    if (nsFTP::CFTPClient* client = CurrentFtpClient()) client->Abort();
}

// ---- shutting down ----

void CUpdateController::ShutDown() {
    LOG_INFO("Launcher shutting down.");
    StopWork();
    LOG_INFO("Launcher shut down.");
    services_.endProcess(0);
}

void CUpdateController::StopWork() {
    if (stopped_) return;
    stopped_ = true;
    gate_.Close();

    // A running transfer first: inside its loop an abort only asks it to stop after the chunk in hand, and
    // the lock keeps the loop from ending meanwhile; outside it the client must not be touched from here.
    {
        std::lock_guard<std::mutex> lock(ftpMutex_);
        if (ftp_ && inTransfer_) {
            LOG_INFO("Stopping the running download.");
            ftp_->Abort();
        }
    }

    {
        std::lock_guard<std::mutex> lock(replyDeadlineMutex_);
        if (replyDeadline_) replyDeadline_->cancel();
    }
    std::shared_ptr<net::CUpdaterSession> session;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session = std::move(session_);
    }
    if (session) {
        LOG_INFO("Closing the update-server session.");
        session->SetOwner(nullptr);
        session->Close();
    }
    network_.Stop();

    const bool idle = gate_.WaitIdle(services_.shutdownWait);
    std::unique_ptr<nsFTP::CFTPClient> client;
    {
        std::lock_guard<std::mutex> lock(ftpMutex_);
        client = std::move(ftp_);
    }
    if (!client) return;
    if (!idle) {
        // Destroying it would pull the client from under the task; the process ends right after anyway.
        LOG_WARN("A download task is still running; its FTP client is left to the end of the process.");
        static_cast<void>(client.release());
        return;
    }
    LOG_INFO("Logging out of the patch server.");
    if (client->IsConnected()) {
        client->Abort();
        client->Logout();
    }
    client.reset();
}

}  // namespace launcher
