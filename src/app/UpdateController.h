// The update workflow: asks the update server whether the client is current, downloads and installs the patch
// archives, keeps the launcher's own files current, packs the resource folders, and tells the view what happens.
// It knows no window; the main window owns it and implements IUpdateView.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "app/DownloadProgress.h"
#include "app/DownloadThreadPool.h"
#include "app/IUpdateView.h"
#include "app/WorkGate.h"
#include "app/WorkflowServices.h"
#include "app/WorkflowState.h"
#include "ftp/FTPClient.h"
#include "net/UpdaterSession.h"

namespace launcher {

class NetworkService;

class CUpdateController : public net::IUpdaterSessionOwner, public nsFTP::CFTPClient::CNotification {
public:
    // The start-up steps: a delivered new launcher takes over, leftovers go, Server.ini is read, the session's
    // threads and the download pool start. Without a readable Server.ini: message box, exit status 1.
    explicit CUpdateController(IUpdateView& view, WorkflowServices services = {});
    // Stops what still runs (as ShutDown does) but leaves the process alone.
    ~CUpdateController() override;
    CUpdateController(const CUpdateController&) = delete;
    CUpdateController& operator=(const CUpdateController&) = delete;

    // Opens the session to the update server; resolving and connecting happen on the session's threads.
    void StartUpdateCheck();
    // The next archive's download or, with none left, the launcher-file check, packing and completion.
    void ContinueUpdate();
    // Stops a running transfer first, then the session and its threads, logs out of the FTP server once no
    // task uses the client any more, and ends the process with status 0.
    void ShutDown();

    // The update server's session.
    void OnServerConnected() override;
    void OnServerUnavailable() override;
    void OnServerMessage(const net::Packet& packet) override;
    // Closed by the server (or by a frame it broke) while a reply was awaited: the server is unavailable.
    void OnServerClosed() override;

    // The FTP client's notifications, raised on the thread of the running download.
    void OnClientError(const std::wstring& errorText, const std::wstring& sourceFile, std::uint32_t line) override;
    void OnReceiveStarted() override;
    void OnReceiveFinished(std::int32_t totalBytes) override;
    void OnDataReceived(const nsFTP::CFTPClient::TByteVector& buffer, std::int32_t count) override;
    void OnRestartAccepted(std::int32_t offset) override;
    void OnDownloadStarting(const std::wstring& remoteFile, const std::wstring& localFile, std::int32_t size) override;
    void OnDownloadFinished(const std::wstring& remoteFile, const std::wstring& localFile, std::int32_t size) override;

private:
    void HandleVersionReply(const net::Packet& packet);
    void HandleDownloadInfo(const net::Packet& packet);
    void StartPatchDownload(const std::string& host, std::uint16_t port, const std::string& path);
    void RunDownloadJob(const std::string& archive);
    // With the update key set: fetches the archive's ".sig" from the same folder. False after a shutdown
    // that stopped the fetch.
    bool FetchArchiveSignature(nsFTP::CFTPClient& client, const std::string& archive);
    void RefuseArchive(const std::string& archive);
    void ApplyArchive();
    void FailInstallation();
    void FailDownload();
    // Every announced byte of the current archive is on disk (a transfer whose closing reply was lost).
    bool CurrentArchiveArrivedWhole() const;
    // 1: a launcher archive is being fetched; 0: all launcher files current; negative: the check failed
    // and its status text is shown.
    std::int8_t CheckLauncherFiles();
    void CompleteUpToDate(std::uint16_t serverVersion);
    std::wstring CompletedText() const;
    void ShowDownloadProgress();
    void AbortTransferFromItsThread();

    void ShowServerUnavailable();
    // A reply from the update server is awaited from now on, for services_.replyTimeout at most.
    void AwaitReply();
    // No reply is awaited any more; true when one was.
    bool StopAwaitingReply();
    bool AwaitingReply();
    // The wait for reply number `reply` ran out.
    void OnReplyTimeout(std::uint64_t reply);

    std::shared_ptr<net::CUpdaterSession> CurrentSession();
    void CloseSession();
    nsFTP::CFTPClient* CurrentFtpClient();
    void StopWork();

    IUpdateView& view_;
    WorkflowServices services_;
    NetworkService& network_;
    WorkGate gate_;
    bool unusable_ = false;  // Server.ini could not be read
    bool stopped_ = false;   // StopWork ran

    std::mutex sessionMutex_;
    std::shared_ptr<net::CUpdaterSession> session_;
    // A server that connects and then stays silent must not leave the launcher waiting for ever.
    // The reply awaited (numbered from 1 on; 0: none), and the time-out's timer, under replyDeadlineMutex_.
    std::mutex replyDeadlineMutex_;
    std::uint64_t awaitedReply_ = 0;
    std::uint64_t lastAwaitedReply_ = 0;
    // Held while a reply is handled and while a time-out decides: one of the two, never both, acts.
    std::mutex replyHandlingMutex_;
    std::unique_ptr<boost::asio::steady_timer> replyDeadline_;

    // The FTP client and whether its transfer loop runs: ShutDown may abort only inside it.
    std::mutex ftpMutex_;
    std::unique_ptr<nsFTP::CFTPClient> ftp_;
    bool inTransfer_ = false;

    // Used by one thread at a time: the session's callback, then the single download task.
    WorkflowState state_;
    DownloadProgress progress_;
    bool downloadStarted_ = false;
    // While an archive's signature is fetched, the client's notifications leave the display and state alone.
    bool fetchingSignature_ = false;
    std::string launcherFileNotUpdated_;

    // Last: its threads run tasks that use everything above, so it goes first.
    std::unique_ptr<DownloadThreadPool> pool_;
};

}  // namespace launcher
