// Peers for the FTP client tests: real servers (pyftpdlib, vsftpd), a scripted server for what a real
// one won't do, and an observer that records every notification.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"

namespace ftptest {

// The real FTP servers the client is tested against, each run as a child process of the test.
enum class FtpServerKind { pyftpdlib, vsftpd };
std::string Name(FtpServerKind kind);
inline void PrintTo(FtpServerKind kind, std::ostream* out) { *out << Name(kind); }

// A real FTP server on 127.0.0.1 with an anonymous read-only root in a temporary folder.
class RealFtpServer {
public:
    explicit RealFtpServer(FtpServerKind kind = FtpServerKind::pyftpdlib);  // throws when it does not come up
    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;
    FtpServerKind kind() const { return kind_; }
    const std::string& root() const { return root_; }
    int port() const { return port_; }
    // The folder a client changes to after logon to stand in root(): "/" where the anonymous user is
    // confined to root(); root() itself for a vsftpd that could not confine it (see StartVsftpd).
    const std::wstring& home() const { return home_; }
    // Puts a file into the served folder.
    void AddFile(const std::string& relativePath, const std::string& bytes) const;

private:
    void StartPyftpdlib();
    void StartVsftpd();
    bool TryVsftpdOn(int port, bool confined);

    FtpServerKind kind_;
    testsupport::TempDir folder_;
    std::string root_;
    std::wstring home_ = L"/";
    int port_ = 0;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// One accepted control connection of the scripted server.
class ScriptedPeer {
public:
    explicit ScriptedPeer(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // False when the client has gone.
    bool Send(const std::string& bytes);
    // The next line the client sent, without CR LF; empty when the client closed or the wait ran out.
    std::string ReadLine();
    // Reads a line and records it; expects it to start with the given command word.
    std::string Expect(const std::string& command);
    // Stays silent until the test ends.
    void WaitForStop();
    const std::vector<std::string>& Received() const { return received_; }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    std::string pending_;
    std::vector<std::string> received_;
};

// Accepts connections on 127.0.0.1 and runs a script on each, one after another, on its own thread.
class ScriptedFtpServer {
public:
    using Script = std::function<void(ScriptedPeer&)>;
    explicit ScriptedFtpServer(Script script);
    ~ScriptedFtpServer();
    int port() const { return port_; }
    // Every line the clients sent, once the script has ended (waits for the end).
    std::vector<std::string> Received();

private:
    void Run();

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::vector<std::string> received_;
    std::atomic<int> peerFd_{-1};
    std::thread thread_;
};

// A listening socket on 127.0.0.1 for data connections of the scripted server.
class DataListener {
public:
    DataListener();
    ~DataListener();
    int port() const { return port_; }
    // The PASV reply that sends the client here.
    std::string PassiveReply() const;
    // Accepts one connection (waits up to 20 s); -1 when none came.
    int Accept();

private:
    int fd_ = -1;
    int port_ = 0;
};

// A real socket that tells the test each time a receive has returned, and keeps what it received.
class ObservedSocket : public nsSocket::IBlockingSocket {
public:
    std::function<void()> afterReceive;
    // Everything received so far; safe to call from another thread.
    std::string ReceivedBytes() const;

    std::unique_ptr<IBlockingSocket> NewSocket() const override { return inner_.NewSocket(); }
    void Create(int type) override { inner_.Create(type); }
    void Connect(const sockaddr_in& a) override { inner_.Connect(a); }
    void Bind(const sockaddr_in& a) override { inner_.Bind(a); }
    void Listen() override { inner_.Listen(); }
    void Discard() noexcept override { inner_.Discard(); }
    bool Accept(IBlockingSocket& other, sockaddr_in& peer) override { return inner_.Accept(other, peer); }
    void Close() override { inner_.Close(); }
    int Send(const char* d, int n, unsigned s) override { return inner_.Send(d, n, s); }
    int Receive(char* b, int n, unsigned s) override;
    void GetPeerName(sockaddr_in& a) const override { inner_.GetPeerName(a); }
    void GetSockName(sockaddr_in& a) const override { inner_.GetSockName(a); }
    nsSocket::SocketHandle GetHandle() const override { return inner_.GetHandle(); }
    bool IsReadable() const override { return inner_.IsReadable(); }
    sockaddr_in GetHostByName(const std::string& n, std::uint16_t p) const override {
        return inner_.GetHostByName(n, p);
    }
    std::string GetHostByAddr(const sockaddr_in& a) const override { return inner_.GetHostByAddr(a); }
    bool WaitReadable(unsigned s) const override { return inner_.WaitReadable(s); }
    void Interrupt() noexcept override { inner_.Interrupt(); }

private:
    nsSocket::CBlockingSocket inner_;
    mutable std::mutex mutex_;
    std::string received_;
};

// Records notifications as short texts, e.g. "command SIZE data.bin" or "reply 213 5000".
class RecordingObserver : public nsFTP::CFTPClient::CNotification {
public:
    void OnClientError(const std::wstring& text, const std::wstring& file, std::uint32_t line) override;
    void OnReceiveStarted() override;
    void OnReceiveFinished(std::int32_t total) override;
    void OnDataReceived(const nsFTP::CFTPClient::TByteVector& buffer, std::int32_t count) override;
    void OnRestartAccepted(std::int32_t offset) override;
    void OnDownloadStarting(const std::wstring& remote, const std::wstring& local, std::int32_t size) override;
    void OnDownloadFinished(const std::wstring& remote, const std::wstring& local, std::int32_t size) override;
    void OnCommand(const nsFTP::CCommand& command, const nsFTP::CCommandArgs& arguments) override;
    void OnReply(const nsFTP::CServerReply& reply) override;

    std::vector<std::string> Events() const;
    // Events with runs of "data" collapsed into one, and replies cut to their code (125 and 150 as 1xx).
    std::vector<std::string> Outline() const;
    std::vector<std::string> Errors() const;
    std::vector<std::string> Commands() const;
    std::int64_t BytesReceived() const { return bytesReceived_; }
    std::vector<std::string> errorFiles;

    // Called on the transferring thread for every chunk, after it was recorded.
    std::function<void()> onData;

private:
    void Add(std::string event);
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> errors_;
    std::int64_t bytesReceived_ = 0;
};

std::string Utf8(const std::wstring& text);

// A client on a fresh control socket.
std::unique_ptr<nsFTP::CFTPClient> MakeClient(unsigned timeoutSeconds = 10, unsigned bufferSize = 102400);
// The same, with the observer attached (declare the observer first so that it outlives the client).
std::unique_ptr<nsFTP::CFTPClient> MakeClient(RecordingObserver& observer, unsigned timeoutSeconds = 10,
                                              unsigned bufferSize = 102400);

// A loopback IPv4 address with the given port (0: any free port).
sockaddr_in LoopbackAddress(int port = 0);

// Logs in anonymously to 127.0.0.1:port.
bool LoginAnonymously(nsFTP::CFTPClient& client, int port);

}  // namespace ftptest
