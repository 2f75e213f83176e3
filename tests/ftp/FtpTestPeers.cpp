/*
 * Provides the peers used by the FTP tests. RealFtpServer runs pyftpdlib or vsftpd as a child
 * process that serves a folder. ScriptedFtpServer accepts one connection on a thread of its own
 * and hands it to a script, which reads and answers lines through ScriptedPeer. DataListener
 * offers a passive data port, and ObservedSocket keeps a copy of the bytes a socket receives.
 * RecordingObserver turns client notifications into strings, and the free functions build clients
 * and log them in. All waits are cut into short poll slices, so that a shared stopping flag ends
 * them early.
 */
#include "FtpTestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "ftp/BlockingSocket.h"
#include "ftp/TextConversion.h"

namespace ftptest {

namespace {

// The upper limit for each wait on a peer or a server start.
constexpr auto kGenerousWait = std::chrono::seconds(20);

int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 5) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for fd to become readable, in short slices so that a stop request is seen; false on stop or time-out.
bool WaitReadable(int fd, const std::atomic<bool>& stopping, std::chrono::milliseconds limit) {
    // Each poll waits at most 50 ms, so a stop request is noticed within about that time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) return true;
    }
    return false;
}

// The first line a server at 127.0.0.1:port says, empty when nothing answers within a second.
std::string Greeting(int port) {
    // Collects bytes until a newline arrives, the peer closes, or a second passes with no data. It
    // returns the text before the first newline, or everything collected if there was none.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    std::string line;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // There is no stop request here, so the flag is never set.
        std::atomic<bool> never{false};
        char chunk[256];
        while (line.find('\n') == std::string::npos && WaitReadable(fd, never, std::chrono::seconds(1))) {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    return line.substr(0, line.find('\n'));
}

}  // namespace

std::string Utf8(const std::wstring& text) {
    return nsFTP::Narrow(text);
}

// ---- real server ----

std::string Name(FtpServerKind kind) {
    return kind == FtpServerKind::vsftpd ? "vsftpd" : "pyftpdlib";
}

// Both start paths need root to exist before the server points at it.
RealFtpServer::RealFtpServer(FtpServerKind kind) : kind_(kind) {
    root_ = folder_ / "root";
    std::filesystem::create_directories(root_);
    if (kind == FtpServerKind::vsftpd)
        StartVsftpd();
    else
        StartPyftpdlib();
}

void RealFtpServer::StartPyftpdlib() {
    const std::string portFile = folder_ / "port";
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/ftp/ftp_test_server.py", root_, portFile});
    // Waits until the script writes its port file or exits. Checking the file again after the wait
    // tells an exit apart from a start.
    if (!testsupport::WaitUntil([&] { return testsupport::FileExists(portFile) || !process_->Running(); },
                                kGenerousWait) ||
        !testsupport::FileExists(portFile))
        throw std::runtime_error("the FTP server did not start: " + process_->Stderr());
    // The port file holds the decimal port that the script chose.
    port_ = std::stoi(testsupport::ReadFile(portFile));
}

// vsftpd as Debian ships it, in the foreground, on a port of ours, with a configuration of its own.
// Started by root it works as it does in service: each anonymous session is locked into root()
// (chroot) and runs as the system's "ftp" user; its root() must then not be writable by that user,
// which a folder made by root is not. Started by anyone else it cannot change users or lock a
// session in, so it runs as the launching user (run_as_launching_user) and shows the whole file
// system read-only, starting in root(): clients then change to root() itself, not to "/".
void RealFtpServer::StartVsftpd() {
    // Only with an effective user id of 0 can vsftpd switch users and lock sessions into root().
    const bool confined = ::geteuid() == 0;
    if (confined) {
        if (::getpwnam("ftp") == nullptr)
            throw std::runtime_error("vsftpd needs the system user ftp (made by Debian's vsftpd package)");
        // Where the session's unprivileged helper is locked in: empty, and not writable by it.
        std::filesystem::create_directories(folder_ / "empty");
    } else {
        // The folder where clients of the unconfined server should change to, in place of "/".
        home_ = nsFTP::Widen(root_);
    }
    // The free port may be taken by someone else before vsftpd binds it; then try another.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (TryVsftpdOn(testsupport::FreeTcpPort(), confined)) return;
    throw std::runtime_error("vsftpd did not start: " + (process_ ? process_->Stderr() : std::string()));
}

bool RealFtpServer::TryVsftpdOn(int port, bool confined) {
    const std::vector<std::string> settings = {
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=" + std::to_string(port),
        "background=NO",  // stays our child, so that the test can stop it
        "anonymous_enable=YES", "local_enable=NO", "write_enable=NO", "anon_root=" + root_,
        "xferlog_enable=NO", "syslog_enable=NO", "dirmessage_enable=NO",
        confined ? "secure_chroot_dir=" + folder_ / "empty" : "run_as_launching_user=YES",
    };
    std::string text;
    // The configuration file has one setting per line.
    for (const std::string& setting : settings) text += setting + "\n";
    const std::string config = folder_ / "vsftpd.conf";
    testsupport::WriteFile(config, text);
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"/usr/sbin/vsftpd", config});
    // The greeting proves that it is our vsftpd that listens there, not whoever took the port.
    const bool up = testsupport::WaitUntil(
        [&] { return !process_->Running() || Greeting(port).rfind("220 (vsFTPd", 0) == 0; }, kGenerousWait);
    // up is also true when the process has exited, so Running() decides whether this attempt
    // succeeded.
    if (up && process_->Running()) {
        port_ = port;
        return true;
    }
    // Sends signal 15 (SIGTERM) and waits up to 10 seconds, so the next attempt starts with no
    // stale child left.
    process_->Kill(15);
    process_->Wait(std::chrono::seconds(10));
    return false;
}

// A constructor that completes has always set process_, so it is not null here.
RealFtpServer::~RealFtpServer() {
    process_->Kill(15);
    process_->Wait(std::chrono::seconds(10));
}

void RealFtpServer::AddFile(const std::string& relativePath, const std::string& bytes) const {
    // relativePath may contain folders; they are created below root before the file is written.
    const std::filesystem::path path = std::filesystem::path(root_) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteFile(path.string(), bytes);
}

// ---- scripted server ----

bool ScriptedPeer::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed client give an error instead of SIGPIPE, and Send then
        // returns false.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns one line without its "\r\n" and records it in received_. On a stop, a time-out, a close
// or a receive error it returns an empty string, which looks the same as an empty line.
std::string ScriptedPeer::ReadLine() {
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            received_.push_back(line);
            return line;
        }
        if (!WaitReadable(fd_, stopping_, kGenerousWait)) return {};
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ScriptedPeer::Expect(const std::string& command) {
    std::string line = ReadLine();
    // The comparison is a prefix test. On a mismatch a marker entry follows the line in received_,
    // so the recorded exchange shows where the script went off course.
    if (line.compare(0, command.size(), command) != 0) received_.push_back("UNEXPECTED (wanted " + command + ")");
    return line;
}

void ScriptedPeer::WaitForStop() {
    while (!stopping_) {
        // Checks the stop flag every 20 ms.
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

ScriptedFtpServer::ScriptedFtpServer(Script script) : script_(std::move(script)) {
    // The listener is bound before the thread starts, so port_ is valid once the constructor
    // returns.
    listenFd_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Run(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
    stopping_ = true;
    const int peer = peerFd_.load();
    // shutdown makes a pending recv in the script return 0, so Run can finish and the join below
    // does not block.
    if (peer >= 0) ::shutdown(peer, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
}

void ScriptedFtpServer::Run() {
    // If no client connects within 60 seconds or a stop comes first, the server finishes with
    // nothing received.
    if (!WaitReadable(listenFd_, stopping_, std::chrono::seconds(60))) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        done_.notify_all();
        return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Published for the destructor, which shuts the connection down to end a running script.
    peerFd_ = fd;
    ScriptedPeer peer(fd, stopping_);
    if (fd >= 0) script_(peer);
    // Cleared before close, so the destructor never shuts down a descriptor number that has since
    // been reused.
    peerFd_ = -1;
    if (fd >= 0) ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    received_ = peer.Received();
    finished_ = true;
    done_.notify_all();
}

std::vector<std::string> ScriptedFtpServer::Received() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to 30 seconds for Run to finish. After a time-out it returns whatever received_
    // holds, which may be empty.
    done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; });
    return received_;
}

DataListener::DataListener() {
    fd_ = ListenOnLoopback(port_);
}

DataListener::~DataListener() {
    ::close(fd_);
}

std::string DataListener::PassiveReply() const {
    // The port goes out as its high and low bytes, so 5001 becomes "19,137".
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port_ >> 8) + "," + std::to_string(port_ & 255) +
           ").\r\n";
}

int DataListener::Accept() {
    std::atomic<bool> never{false};
    // Returns -1 when no client connects within the wait.
    if (!WaitReadable(fd_, never, kGenerousWait)) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// ---- observed socket ----

int ObservedSocket::Receive(char* buffer, int size, unsigned seconds) {
    // If the inner Receive throws, nothing is recorded and the hook is not called.
    const int count = inner_.Receive(buffer, size, seconds);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(count));
    }
    // The hook runs outside the lock, so it may call ReceivedBytes itself.
    if (afterReceive) afterReceive();
    return count;
}

std::string ObservedSocket::ReceivedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// ---- recording observer ----

void RecordingObserver::Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
}

void RecordingObserver::OnClientError(const std::wstring& text, const std::wstring& file, std::uint32_t line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(Utf8(text));
        // Keeps the reported source location as "file:line" next to the text.
        errorFiles.push_back(Utf8(file) + ":" + std::to_string(line));
    }
    Add("error " + Utf8(text));
}

void RecordingObserver::OnReceiveStarted() {
    Add("receive started");
}

void RecordingObserver::OnReceiveFinished(std::int32_t total) {
    Add("receive finished " + std::to_string(total));
}

void RecordingObserver::OnDataReceived(const nsFTP::CFTPClient::TByteVector&, std::int32_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Sums the counts of all data notifications.
        bytesReceived_ += count;
    }
    Add("data");
    if (onData) onData();
}

void RecordingObserver::OnRestartAccepted(std::int32_t offset) {
    Add("restart accepted " + std::to_string(offset));
}

void RecordingObserver::OnDownloadStarting(const std::wstring& remote, const std::wstring& local, std::int32_t size) {
    Add("download starting " + Utf8(remote) + " " + Utf8(local) + " " + std::to_string(size));
}

void RecordingObserver::OnDownloadFinished(const std::wstring& remote, const std::wstring& local, std::int32_t size) {
    Add("download finished " + Utf8(remote) + " " + Utf8(local) + " " + std::to_string(size));
}

void RecordingObserver::OnCommand(const nsFTP::CCommand& command, const nsFTP::CCommandArgs& arguments) {
    Add("command " + Utf8(command.FormatLine(arguments)));
}

void RecordingObserver::OnReply(const nsFTP::CServerReply& reply) {
    Add("reply " + Utf8(reply.Value()));
}

std::vector<std::string> RecordingObserver::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingObserver::Outline() const {
    std::vector<std::string> outline;
    for (const std::string& event : Events()) {
        // A reply is cut to "reply " and its three-digit code, which is 9 characters, so "reply
        // 226 Transfer complete" becomes "reply 226".
        std::string item = event.rfind("reply ", 0) == 0 ? event.substr(0, 9) : event;
        // 125 and 150 both open a transfer; which one a server sends depends on timing.
        if (item == "reply 125" || item == "reply 150") item = "reply 1xx";
        // A run of data events collapses to one, because the number of chunks depends on timing.
        if (item == "data" && !outline.empty() && outline.back() == "data") continue;
        outline.push_back(item);
    }
    return outline;
}

std::vector<std::string> RecordingObserver::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<std::string> RecordingObserver::Commands() const {
    std::vector<std::string> commands;
    for (const std::string& event : Events())
        if (event.rfind("command ", 0) == 0) commands.push_back(event.substr(8));
    return commands;
}

std::unique_ptr<nsFTP::CFTPClient> MakeClient(unsigned timeoutSeconds, unsigned bufferSize) {
    // Each client gets a new blocking socket, together with the given time-out and buffer size.
    return std::make_unique<nsFTP::CFTPClient>(nsSocket::MakeBlockingSocket(), timeoutSeconds, bufferSize);
}

std::unique_ptr<nsFTP::CFTPClient> MakeClient(RecordingObserver& observer, unsigned timeoutSeconds,
                                              unsigned bufferSize) {
    auto client = MakeClient(timeoutSeconds, bufferSize);
    // Attaching before anything is sent means the observer sees every event.
    client->AttachObserver(&observer);
    return client;
}

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Address and port are stored in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool LoginAnonymously(nsFTP::CFTPClient& client, int port) {
    nsFTP::CLoginParams logon(L"127.0.0.1", static_cast<std::uint16_t>(port), L"anonymous", L"player@zentrel.com",
                              L"");
    return client.Login(logon);
}

}  // namespace ftptest
