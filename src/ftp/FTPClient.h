// The launcher's FTP client: control connection, table-driven logon, simple commands, downloads, observers.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ftp/BlockingSocket.h"
#include "ftp/FTPCommand.h"
#include "ftp/FTPInterface.h"
#include "ftp/ListEntry.h"
#include "ftp/LoginParams.h"
#include "ftp/ObserverPattern.h"
#include "ftp/ServerReply.h"
#include "ftp/TransferStop.h"
#include "ftp/TransferType.h"

namespace nsFTP {

class CFile;

class CFTPClient {
public:
    class CNotification;
    using TObserverSet = std::set<CNotification*>;
    using TByteVector = std::vector<unsigned char>;

    // Default parameters of the launcher's client.
    static constexpr unsigned kDefaultTimeoutSeconds = 10;
    static constexpr unsigned kDefaultBufferSize = 102400;

    // The observer interface; every notification does nothing unless overridden.
    class CNotification : public nsHelper::CObserverPatternBase<TObserverSet*, CNotification*> {
    public:
        ~CNotification() override { DetachFromAllSubjects(this); }

        virtual void OnClientError(const std::wstring& /*errorText*/, const std::wstring& /*sourceFile*/,
                                   std::uint32_t /*sourceLine*/) {}
        virtual void OnReceiveStarted() {}
        virtual void OnReceiveFinished(std::int32_t /*totalBytes*/) {}
        virtual void OnDataReceived(const TByteVector& /*buffer*/, std::int32_t /*count*/) {}
        virtual void OnDataSent(const TByteVector& /*buffer*/, std::int32_t /*count*/) {}
        virtual void OnRestartAccepted(std::int32_t /*offset*/) {}
        virtual void OnDownloadStarting(const std::wstring& /*remoteFile*/, const std::wstring& /*localFile*/,
                                        std::int32_t /*remoteSize*/) {}
        virtual void OnUploadStarting(const std::wstring& /*remoteFile*/, const std::wstring& /*localFile*/,
                                      std::int32_t /*size*/) {}
        virtual void OnDownloadFinished(const std::wstring& /*remoteFile*/, const std::wstring& /*localFile*/,
                                        std::int32_t /*remoteSize*/) {}
        virtual void OnUploadFinished(const std::wstring& /*remoteFile*/, const std::wstring& /*localFile*/,
                                      std::int32_t /*size*/) {}
        virtual void OnCommand(const CCommand& /*command*/, const CCommandArgs& /*arguments*/) {}
        virtual void OnReply(const CServerReply& /*reply*/) {}
    };

    // The local end of a transfer.
    class ITransferNotification : public IInterface {
    public:
        virtual std::wstring GetLocalName() const = 0;
        virtual std::int32_t GetLocalSize() const = 0;
        virtual void SetLocalOffset(std::int32_t offset) = 0;
        virtual void WriteReceived(const TByteVector& buffer, std::int32_t count) = 0;
        virtual void ReadForSend(TByteVector& buffer, std::size_t capacity, std::int32_t& count) = 0;
    };

    class IFileListParser : public IInterface {
    public:
        virtual bool ParseLine(CListEntry& entry, const std::wstring& line) = 0;
    };

    CFTPClient(std::unique_ptr<nsSocket::IBlockingSocket> controlSocket,
               unsigned timeoutSeconds = kDefaultTimeoutSeconds, unsigned bufferSize = kDefaultBufferSize,
               unsigned responseWaitMilliseconds = 0, std::wstring directorySeparator = L"/");
    ~CFTPClient();
    CFTPClient(const CFTPClient&) = delete;
    CFTPClient& operator=(const CFTPClient&) = delete;

    bool AttachObserver(CNotification* observer);
    bool DetachObserver(CNotification* observer);
    const TObserverSet& GetObservers() const { return observers_; }

    bool IsConnected() const;
    bool IsTransferringData() const { return transferInProgress_; }
    void SetResumeMode(bool resume) { resume_ = resume; }
    const CLoginParams& GetLastLoginParams() const { return lastLogon_; }

    bool Login(const CLoginParams& logon);
    int Logout();
    // While a download or other data command runs (called from another thread, or from one of its
    // notifications): only asks it to stop and returns 0. The data connection is given up at once,
    // and the running command sends ABOR itself and returns false. Otherwise sends ABOR.
    int Abort();
    int ChangeDirectory(const std::wstring& path);
    int GetFileSize(const std::wstring& remoteName, std::int32_t& size);
    int SetRestartOffset(std::int32_t offset);

    bool OpenControlConnection(const std::wstring& host, std::uint16_t port);
    void CloseControlConnection();

    // Command and reply exchange on the control connection.
    bool SendCommand(const CCommand& command, const CCommandArgs& arguments = {});
    bool ReadReplyLine(std::wstring& line);
    bool ReadReply(CServerReply& reply);
    // 0 for a 2xx reply, 1 for 4xx or 5xx, -1 for anything else.
    static int ClassifyReply(const CServerReply& reply);

    // Data transfers.
    int SetTransferType(const CTransferType& type, std::uint32_t byteSize = 0);
    int RequestPassive(std::uint32_t& address, std::uint16_t& port);
    static bool ParsePassiveReply(const std::wstring& text, std::uint32_t& address, std::uint16_t& port);
    int SendPort(const std::wstring& address, std::uint16_t port);
    bool RunDataCommand(const CCommand& command, const std::wstring& argument, const CTransferType& type,
                        bool passive, std::int32_t restartOffset, ITransferNotification& sink);
    bool DownloadFile(const std::wstring& remoteName, const std::wstring& localFileName,
                      const CTransferType& type = CTransferType(), bool passive = true);
    bool DownloadFile(const std::wstring& remoteName, CFile& localFile, const CTransferType& type = CTransferType(),
                      bool passive = true);

    void RaiseClientError(const std::wstring& text, const std::wstring& sourceFile, std::uint32_t line);

    // The source file name that goes with every error report.
    static const wchar_t* const kSourceFile;

private:
    // Sends a command and reads its reply; false when either fails.
    bool Exchange(const CCommand& command, const CCommandArgs& arguments, CServerReply& reply);
    int ExchangeAndClassify(const CCommand& command, const CCommandArgs& arguments = {});
    // Reports a socket failure (or any other error text) as an error of this client.
    void ReportSocketError(const nsSocket::CBlockingSocketException& error, std::uint32_t line);
    void ReportText(const std::wstring& text, std::uint32_t line);
    using Deadline = std::chrono::steady_clock::time_point;
    // A whole reply, however many reads it takes, must arrive before its deadline.
    Deadline ReplyDeadline() const;
    bool ReadReplyLine(std::wstring& line, Deadline deadline);
    bool FillLineQueue(Deadline deadline);

    bool ConnectDataPassive(nsSocket::IBlockingSocket& dataSocket, const CCommand& command,
                            const std::wstring& argument, std::int32_t restartOffset);
    bool ConnectDataActive(nsSocket::IBlockingSocket& dataSocket, const CCommand& command,
                           const std::wstring& argument, std::int32_t restartOffset);
    bool RestartAndSendDataCommand(const CCommand& command, const std::wstring& argument,
                                   std::int32_t restartOffset);
    enum class TransferEnd { completed, stopped, failed };
    TransferEnd ReadDataConnection(ITransferNotification& sink, nsSocket::IBlockingSocket& dataSocket);
    TransferEnd WriteDataConnection(ITransferNotification& sink, nsSocket::IBlockingSocket& dataSocket);
    // Sorts out a socket failure inside a transfer loop; reported unless a stop caused it.
    TransferEnd EndTransferOnError(const nsSocket::CBlockingSocketException& error, std::uint32_t line);
    // Sends ABOR for a transfer whose data connection is closed and reads both replies that follow.
    int AbortStoppedTransfer();

    // Calls every attached observer. An observer may detach itself (or another) while being
    // notified, so the walk goes over a copy and skips those no longer attached.
    template <typename Call>
    void Notify(Call call) {
        const TObserverSet snapshot = observers_;
        for (CNotification* observer : snapshot)
            if (observers_.count(observer)) call(*observer);
    }

    const unsigned timeoutSeconds_;
    const unsigned responseWaitMilliseconds_;
    const std::wstring endOfLine_ = L"\r\n";
    const std::wstring directorySeparator_;
    TByteVector buffer_;
    std::deque<std::string> lineQueue_;
    std::string unfinishedLine_;  // text after the last line feed received, kept until its line feed arrives
    std::unique_ptr<CTransferType> currentType_;
    std::unique_ptr<nsSocket::IBlockingSocket> controlSocket_;
    std::unique_ptr<IFileListParser> listParser_;
    std::atomic<bool> transferInProgress_{false};
    CTransferStop transferStop_;  // what Abort from another thread may touch
    bool resume_ = true;
    TObserverSet observers_;
    CLoginParams lastLogon_;
};

}  // namespace nsFTP
