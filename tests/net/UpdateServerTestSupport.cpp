/*
 * Helpers for tests that run the update server as a separate process: a configuration builder
 * based on the sample file, a wrapper that starts the server and reads its port, a full launcher
 * dialogue check, and a socket client that builds request frames by hand. The raw client connects
 * from a chosen loopback source address, sends whole frames and reads replies against a deadline,
 * and marks the connection ended when the peer closes. The remaining functions read /proc for a
 * process's memory and CPU time and for the TCP sockets on a port, or count entries in log text.
 */
#include "UpdateServerTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

#include "net/Framing.h"
#include "net/UpdateMessages.h"

namespace nettest {

// Starts from the sample file with Port=0 and applies each setting inside its own section. An
// existing key line has its value replaced; otherwise the key goes at the top of the section, and
// a missing section is appended at the end. For example {"Client", "Version", "12"} changes a
// Version line under [Client] and leaves Version lines in other sections alone.
std::string SampleConfigWith(const std::vector<Setting>& settings) {
    std::string config = testsupport::ReadFile(std::string(LAUNCHER_SOURCE_DIR) + "/tools/updateserver/sample.ini");
    config = std::regex_replace(config, std::regex("Port=15100"), "Port=0");
    for (const auto& [section, key, value] : settings) {
        const std::string header = "[" + section + "]\n";
        auto sectionAt = config.find(header);
        if (sectionAt == std::string::npos) {
            config += "\n" + header;
            sectionAt = config.size() - header.size();
        }
        const auto bodyAt = sectionAt + header.size();
        // The section body runs from just after the header to just past the newline before the
        // next header, or to the end of the text.
        const auto nextSection = config.find("\n[", bodyAt);
        const auto bodyEnd = nextSection == std::string::npos ? config.size() : nextSection + 1;
        // The group keeps the newline before the key so that $1 can put it back, and ^ also lets
        // the key match on the body's first line.
        const std::regex line("(^|\n)" + key + "=[^\n]*");
        std::string body = config.substr(bodyAt, bodyEnd - bodyAt);
        if (std::regex_search(body, line))
            body = std::regex_replace(body, line, "$1" + key + "=" + value);
        else
            body = key + "=" + value + "\n" + body;
        config.replace(bodyAt, bodyEnd - bodyAt, body);
    }
    return config;
}

// Writes the configuration into the object's own directory and starts the server there; an empty
// executable falls back to UPDATE_SERVER_EXE.
ServerUnderTest::ServerUnderTest(const std::vector<Setting>& settings, int stdoutFd, const std::string& executable) {
    testsupport::WriteFile(dir_ / "server.ini", SampleConfigWith(settings));
    const std::string program = executable.empty() ? UPDATE_SERVER_EXE : executable;
    std::vector<std::string> command{program, dir_ / "server.ini"};
    if (stdoutFd >= 0) {
        // The shell hands the descriptor on as standard output and closes its other number.
        const std::string fd = std::to_string(stdoutFd);
        // The program and the configuration path reach the script as $0 and $1, so neither has to
        // be quoted inside it.
        command = {"/bin/sh", "-c", "exec \"$0\" \"$1\" >&" + fd + " " + fd + ">&-", program, dir_ / "server.ini"};
    }
    process_ = std::make_unique<testsupport::ChildProcess>(command, dir_.path());
}

bool ServerUnderTest::WaitListening() {
    // Gives WaitListeningIn the child's captured standard output as the text to search.
    return WaitListeningIn([this] { return process_->Stdout(); });
}

// On a match, the port is stored in port_ and true is returned; with no such line yet, port_ is
// left unchanged. The pattern is compiled once and shared by all calls.
bool ServerUnderTest::FindPort(const std::string& output) {
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    if (!std::regex_search(output, match, listening)) return false;
    port_ = match[1];
    return true;
}

// Plays one launcher dialogue and returns whether both replies were right. The version reply must
// announce 1536, and a request from 1535 must return exactly Ardenhold1536.zip. One deadline
// covers both waits, so a slow first reply leaves less time for the second.
bool LauncherIsAnswered(TestLoop& loop, const std::string& port, std::chrono::milliseconds timeout) {
    RecordingOwner owner;
    auto session = net::CUpdaterSession::Create(loop.Loop(), "127.0.0.1", port, kKey);
    session->SetOwner(&owner);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    session->Connect();
    bool answered = false;
    // Without a correct version reply, no download request is sent and the result stays false.
    if (owner.WaitForMessages(1, left()) && net::ReadVersionReply(owner.Message(0)).serverVersion == 1536) {
        session->SendDownloadInfoRequest(1535);
        answered = owner.WaitForMessages(2, left()) &&
                   net::ReadDownloadInfoReply(owner.Message(1)).archives == std::vector<std::string>{"Ardenhold1536.zip"};
    }
    session->Close();
    // The session's handlers refer to the owner: wait until they are done with it.
    testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait);
    return answered;
}

// The body is the opcode followed by the opcode XORed with the first key byte; net::BuildFrame
// wraps it into a frame.
Bytes VersionRequestFrame() {
    const Bytes body{net::kVersionOpcode, static_cast<std::uint8_t>(net::kVersionOpcode ^ kKey[0])};
    return net::BuildFrame(body.data(), body.size());
}

// The version goes low byte first, XORed with the second key byte, then the high byte, XORed with
// the third. For 1535 (0x05FF) these bytes are 0xFF and 0x05 before the XOR.
Bytes DownloadInfoRequestFrame(std::uint16_t fromVersion) {
    const Bytes body{net::kDownloadInfoOpcode, static_cast<std::uint8_t>(net::kDownloadInfoOpcode ^ kKey[0]),
                     static_cast<std::uint8_t>((fromVersion & 0xFF) ^ kKey[1]),
                     static_cast<std::uint8_t>((fromVersion >> 8) ^ kKey[2])};
    return net::BuildFrame(body.data(), body.size());
}

// Binding a chosen source address before connecting lets a test open connections from many
// distinct loopback addresses. connected_ is set true only when both bind and connect succeed.
RawClient::RawClient(const std::string& source, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The local port is chosen on connecting, among the ports free towards this server; chosen
    // on binding it would have to be free towards every peer, which after thousands of short
    // connections in TIME_WAIT takes a long search.
    ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE. A zero or failed send gives false.
bool RawClient::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Callers pass one deadline to several reads. A poll that times out or is interrupted loops back
// to the deadline check. End of stream or a receive error sets ended_.
bool RawClient::ReadExactly(std::uint8_t* into, std::size_t count, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) continue;
        const ssize_t got = ::recv(fd_, into + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A frame is a header of net::kFrameHeaderSize bytes, the announced body, and two trailer bytes.
// Only the body is returned. A negative length, a bad trailer, an early end or the deadline gives
// nullopt.
std::optional<Bytes> RawClient::ReceiveFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t header[net::kFrameHeaderSize];
    if (!ReadExactly(header, sizeof header, deadline)) return std::nullopt;
    const int length = net::AnnouncedBodyLength(header);
    if (length < 0) return std::nullopt;
    Bytes rest(static_cast<std::size_t>(length) + 2);
    if (!ReadExactly(rest.data(), rest.size(), deadline) || !net::HasFrameTrailer(rest.data() + length))
        return std::nullopt;
    rest.resize(static_cast<std::size_t>(length));
    return rest;
}

// Discards incoming bytes one at a time until the peer closes or time runs out, and returns true
// only in the first case.
bool RawClient::WaitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t scratch[4096];
    while (!ended_ && ReadExactly(scratch, 1, deadline)) {
    }
    return ended_;
}

// Sends a version request, then a patch request from 1535, and checks only the first body byte of
// each reply. Each reply gets its own full timeout.
bool RawClient::RunDialogue(std::chrono::milliseconds timeout) {
    if (!connected_ || !Send(VersionRequestFrame())) return false;
    const auto version = ReceiveFrame(timeout);
    if (!version || version->empty() || (*version)[0] != net::kVersionOpcode) return false;
    if (!Send(DownloadInfoRequestFrame(1535))) return false;
    const auto patches = ReceiveFrame(timeout);
    return patches && !patches->empty() && (*patches)[0] == net::kDownloadInfoOpcode;
}

// The third octet is i / 250 and the fourth runs from 2 to 251; base 10 and i 503 give 127.10.2.5.
std::string LoopbackHost(int base, int i) {
    return "127." + std::to_string(base) + "." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250);
}

// Raises the soft open-file limit to the hard limit so that many sockets fit in one process; on
// failure the old limit stays.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A line such as "VmRSS:  12345 kB" yields 12345, since stol skips the leading spaces and stops
// before the unit. -1 means the line was not found, as when the file cannot be opened.
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) in parentheses; utime and stime are 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    // Counting starts at 3 because the text after ") " begins with the third field.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::stoull(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

// One /proc/net/tcp row: the socket state as the kernel numbers it, and the receive queue length.
struct SocketEntry {
    int state = 0;
    long unread = 0;
};

// The IPv4 TCP sockets whose local port is `port`.
std::vector<SocketEntry> SocketsAtPort(int port) {
    // Ports and queue sizes in this table are hexadecimal; local port 15100, for example, appears
    // as 3AFC after the colon.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    std::vector<SocketEntry> sockets;
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        // The queue column reads tx:rx; only the rx part, after the colon, is kept as the unread
        // count.
        sockets.push_back({std::stoi(state, nullptr, 16), std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)});
    }
    return sockets;
}

constexpr int kTimeWait = 0x06;
constexpr int kListen = 0x0A;

}  // namespace

// Sums the bytes received but not yet read on every socket whose local port is port, which
// includes the listening socket.
long UnreadBytesAtPort(int port) {
    long unread = 0;
    for (const auto& socket : SocketsAtPort(port)) unread += socket.unread;
    return unread;
}

// Client ends of connections to the port have their own local ports, so only the server's side is
// counted here.
int OpenConnectionsAtPort(int port) {
    int open = 0;
    for (const auto& socket : SocketsAtPort(port))
        if (socket.state != kListen && socket.state != kTimeWait) ++open;
    return open;
}

// Each line that names peer with ", not shown in the last " and holds " more \"what\"" adds the
// number written just before " more"; a line ending in 12 more "what" adds 12.
long RepeatsInSummaries(const std::string& log, const std::string& peer, const std::string& what) {
    const std::string lineStart = " " + peer + ", not shown in the last ";
    const std::string count = " more \"" + what + "\"";
    long sum = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(lineStart) == std::string::npos) continue;
        const auto at = line.find(count);
        if (at == std::string::npos) continue;
        const auto digits = line.find_last_not_of("0123456789", at - 1) + 1;
        sum += std::stol(line.substr(digits, at - digits));
    }
    return sum;
}

long Occurrences(const std::string& log, const std::string& text) {
    long count = 0;
    // Searching resumes after each match, so matches never overlap: "aa" occurs twice in "aaaa".
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

}  // namespace nettest
