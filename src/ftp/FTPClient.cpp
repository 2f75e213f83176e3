#include "ftp/FTPClient.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "ftp/FTPListParser.h"
#include "ftp/TextConversion.h"

namespace nsFTP {

using nsSocket::CBlockingSocketException;

const wchar_t* const CFTPClient::kSourceFile = L"ftp\\FTPClient";

namespace {

// A reply longer than this is not a reply: the connection is given up instead of growing without end.
constexpr std::size_t kMaxReplyLength = 1024 * 1024;

constexpr int kLoggedOn = -2;
constexpr int kLogonFailed = -1;
constexpr int kFirewallTypes = 9;
constexpr int kLogonRowLength = 18;

// Per firewall type, steps of three numbers: the action, the next step after a 2xx reply, the
// next step after a 3xx reply. Next steps are indexes into the row, or kLoggedOn / kLogonFailed.
constexpr int kLogonTable[kFirewallTypes][kLogonRowLength] = {
    {0, -2, 3, 1, -2, 6, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 5, -1, 9, 0, -2, 12, 1, -2, 15, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 6, -2, 9, 1, -2, 12, 2, -2, -1},
    {7, 3, 3, 0, -2, 6, 1, -2, 9, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {6, -2, 3, 1, -2, 6, 2, -2, -1},
    {8, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {9, -1, 3, 1, -2, 6, 2, -2, -1},
    {10, -2, 3, 11, -2, 6, 2, -2, -1},
};

// The decimal number a text starts with (saturating), 0 when it starts with no digit.
long long LeadingNumber(const std::wstring& text, std::size_t from = 0) {
    long long value = 0;
    for (std::size_t i = from; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - L'0'), 1LL << 40);
    return value;
}

}  // namespace

CFTPClient::CFTPClient(std::unique_ptr<nsSocket::IBlockingSocket> controlSocket, unsigned timeoutSeconds,
                       unsigned bufferSize, unsigned responseWaitMilliseconds, std::wstring directorySeparator)
    : timeoutSeconds_(timeoutSeconds),
      responseWaitMilliseconds_(responseWaitMilliseconds),
      directorySeparator_(std::move(directorySeparator)),
      // Control reads leave room for a terminating zero, so the buffer holds at least two bytes.
      buffer_(std::max(bufferSize, 2u), 0),
      controlSocket_(controlSocket ? std::move(controlSocket) : nsSocket::MakeBlockingSocket()),
      listParser_(std::make_unique<CFTPListParser>()) {}

CFTPClient::~CFTPClient() {
    if (transferInProgress_) Abort();
    if (IsConnected()) Logout();
    for (CNotification* observer : observers_) observer->DetachSubject(&observers_);
    observers_.clear();
}

bool CFTPClient::AttachObserver(CNotification* observer) {
    if (observer == nullptr) return false;
    if (!observers_.insert(observer).second) return false;
    observer->AttachSubject(&observers_);
    return true;
}

bool CFTPClient::DetachObserver(CNotification* observer) {
    if (observer == nullptr || observers_.erase(observer) == 0) return false;
    observer->DetachSubject(&observers_);
    return true;
}

bool CFTPClient::IsConnected() const {
    return controlSocket_ && controlSocket_->GetHandle() != nsSocket::kInvalidSocket;
}

void CFTPClient::RaiseClientError(const std::wstring& text, const std::wstring& sourceFile, std::uint32_t line) {
    Notify([&](CNotification& o) { o.OnClientError(text, sourceFile, line); });
}

void CFTPClient::ReportText(const std::wstring& text, std::uint32_t line) {
    RaiseClientError(text, kSourceFile, line);
}

void CFTPClient::ReportSocketError(const CBlockingSocketException& error, std::uint32_t line) {
    ReportText(error.GetErrorText(), line);
}

// ---- control connection ----

bool CFTPClient::OpenControlConnection(const std::wstring& host, std::uint16_t port) {
    CloseControlConnection();
    // Nothing read from an earlier connection may be taken for this server's replies.
    lineQueue_.clear();
    unfinishedLine_.clear();
    try {
        controlSocket_->Create(SOCK_STREAM);
        const sockaddr_in address = controlSocket_->GetHostByName(Narrow(host), port);
        controlSocket_->Connect(address);
        return true;
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        controlSocket_->Discard();
        return false;
    }
}

void CFTPClient::CloseControlConnection() {
    try {
        controlSocket_->Close();
        currentType_.reset();
    } catch (const CBlockingSocketException&) {
        controlSocket_->Discard();
    }
}

bool CFTPClient::SendCommand(const CCommand& command, const CCommandArgs& arguments) {
    if (!IsConnected()) return false;
    const std::wstring line = command.FormatLine(arguments);
    // A line break or zero inside an argument would let the argument smuggle in commands of its own.
    if (line.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos) {
        ReportText(L"Command refused: an argument contains a line break.", __LINE__);
        return false;
    }
    Notify([&](CNotification& o) { o.OnCommand(command, arguments); });
    const std::string bytes = Narrow(line) + "\r\n";
    try {
        controlSocket_->Send(bytes.data(), static_cast<int>(bytes.size()), timeoutSeconds_);
        return true;
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        controlSocket_->Discard();
        return false;
    }
}

CFTPClient::Deadline CFTPClient::ReplyDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
}

bool CFTPClient::FillLineQueue(Deadline deadline) {
    const int chunkSize = static_cast<int>(std::min<std::size_t>(buffer_.size() - 1, 1 << 30));
    bool closed = false;
    while (lineQueue_.empty() && !closed) {
        // Each read waits only for what is left of the reply's time: a server that keeps sending
        // a little, but never the end of its reply, is cut off like a silent one.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            throw CBlockingSocketException(L"Receive timeout", 0);
        const auto seconds = static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(left).count());
        int count = 0;
        do {
            count = controlSocket_->Receive(reinterpret_cast<char*>(buffer_.data()), chunkSize, seconds);
            if (responseWaitMilliseconds_ != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(responseWaitMilliseconds_));
            if (count == 0) closed = true;
            // Zero bytes have no place in a reply; drop them rather than cut the text there.
            for (int i = 0; i < count; ++i)
                if (buffer_[i] != 0) unfinishedLine_ += static_cast<char>(buffer_[i]);
            // Read on while more is waiting, but no further than one reply's worth at a time.
        } while (count == chunkSize && unfinishedLine_.size() < kMaxReplyLength && controlSocket_->IsReadable());

        // Complete lines go to the queue; text after the last line feed waits for the rest of its
        // line, which may come with the next read.
        std::size_t start = 0;
        for (std::size_t lf; (lf = unfinishedLine_.find('\n', start)) != std::string::npos; start = lf + 1)
            lineQueue_.push_back(unfinishedLine_.substr(start, lf + 1 - start));
        unfinishedLine_.erase(0, start);
        // A line that never ends is handed on in pieces, so memory stays bounded; so is the last
        // unfinished line of a connection the server closed.
        if (unfinishedLine_.size() >= static_cast<std::size_t>(chunkSize) || (closed && !unfinishedLine_.empty())) {
            lineQueue_.push_back(std::move(unfinishedLine_));
            unfinishedLine_.clear();
        }
    }
    return !lineQueue_.empty();
}

bool CFTPClient::ReadReplyLine(std::wstring& line) {
    return ReadReplyLine(line, ReplyDeadline());
}

bool CFTPClient::ReadReplyLine(std::wstring& line, Deadline deadline) {
    if (!IsConnected()) return false;
    try {
        if (lineQueue_.empty() && !FillLineQueue(deadline)) return false;
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        controlSocket_->Discard();
        return false;
    }
    line = Widen(lineQueue_.front());
    lineQueue_.pop_front();
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, L"\r\n") == 0) line.resize(line.size() - 2);
    return true;
}

bool CFTPClient::ReadReply(CServerReply& reply) {
    reply = CServerReply();
    const Deadline deadline = ReplyDeadline();
    std::wstring line;
    if (!ReadReplyLine(line, deadline)) return false;
    std::wstring text = line;
    if (line.size() > 3 && line[3] == L'-') {
        // Multi-line: ends with the line that starts with the same number and a blank.
        const long long code = LeadingNumber(line);
        while (!(line.size() > 3 && line[3] == L' ' && LeadingNumber(line) == code)) {
            if (!ReadReplyLine(line, deadline)) return false;
            text += endOfLine_;
            text += line;
            if (text.size() > kMaxReplyLength) {
                ReportText(L"Reply too long.", __LINE__);
                controlSocket_->Discard();
                return false;
            }
        }
    }
    const bool valid = reply.Set(text);
    Notify([&](CNotification& o) { o.OnReply(reply); });
    return valid;
}

int CFTPClient::ClassifyReply(const CServerReply& reply) {
    switch (reply.Class()) {
        case L'2': return 0;
        case L'4':
        case L'5': return 1;
        default: return -1;
    }
}

bool CFTPClient::Exchange(const CCommand& command, const CCommandArgs& arguments, CServerReply& reply) {
    return SendCommand(command, arguments) && ReadReply(reply);
}

int CFTPClient::ExchangeAndClassify(const CCommand& command, const CCommandArgs& arguments) {
    CServerReply reply;
    if (!Exchange(command, arguments, reply)) return -1;
    return ClassifyReply(reply);
}

// ---- logon and simple commands ----

bool CFTPClient::Login(const CLoginParams& logon) {
    lastLogon_ = logon;
    if (logon.firewallType < 0 || logon.firewallType >= kFirewallTypes) return false;
    const bool viaFirewall = logon.firewallType != CLoginParams::fwNone;
    const std::wstring& connectHost = viaFirewall ? logon.firewallHost : logon.host;
    const std::uint16_t connectPort = viaFirewall ? logon.firewallPort : logon.port;
    std::wstring remoteHost = logon.host;
    if (logon.port != 21) remoteHost += L":" + std::to_wstring(logon.port);

    if (IsConnected()) Logout();
    if (!OpenControlConnection(connectHost, connectPort)) return false;

    CServerReply reply;
    if (!ReadReply(reply) || reply.Class() != L'2') return false;

    const int* row = kLogonTable[logon.firewallType];
    int step = 0;
    // Every row only moves forward, so a row is done after at most six steps.
    for (int guard = 0; guard < kLogonRowLength / 3; ++guard) {
        CCommand command = CCommand::cmdUSER;
        std::wstring argument;
        switch (row[step]) {
            case 0: argument = logon.user; break;
            case 1: command = CCommand::cmdPASS; argument = logon.password; break;
            case 2: command = CCommand::cmdACCT; argument = logon.account; break;
            case 3: argument = logon.firewallUser; break;
            case 4: command = CCommand::cmdPASS; argument = logon.firewallPassword; break;
            case 5: command = CCommand::cmdSITE; argument = remoteHost; break;
            case 6: argument = logon.user + L"@" + remoteHost; break;
            case 7: command = CCommand::cmdOPEN; argument = remoteHost; break;
            case 8: argument = logon.firewallUser + L"@" + remoteHost; break;
            case 9: argument = logon.user + L"@" + remoteHost + L" " + logon.firewallUser; break;
            case 10: argument = logon.user + L"@" + logon.firewallUser + L"@" + remoteHost; break;
            case 11: command = CCommand::cmdPASS; argument = logon.password + L"@" + logon.firewallPassword; break;
            default: return false;
        }
        if (!Exchange(command, {argument}, reply)) return false;
        if (reply.Class() != L'2' && reply.Class() != L'3') return false;
        const int next = row[step + (reply.Class() == L'2' ? 1 : 2)];
        if (next == kLoggedOn) return ChangeDirectory(directorySeparator_) == 0;
        if (next == kLogonFailed) {
            ReportText(L"Logon failed.", __LINE__);
            return false;
        }
        step = next;
    }
    return false;
}

int CFTPClient::Logout() {
    CServerReply reply;
    if (!Exchange(CCommand::cmdQUIT, {}, reply)) return -1;
    CloseControlConnection();
    return ClassifyReply(reply);
}

int CFTPClient::Abort() {
    if (transferStop_.Request()) return 0;
    // Nothing runs: this ABOR holds the control connection as an operation of its own, so that a
    // download another thread starts meanwhile is refused instead of talking across it.
    const CTransferStop::CScope own(transferStop_);
    if (!own.Entered()) {
        // Another thread's operation began just now: it is the one to stop.
        transferStop_.Request();
        return 0;
    }
    CServerReply reply;
    if (!Exchange(CCommand::cmdABOR, {}, reply)) return -1;
    // A transfer cut short is answered twice: 426 for the transfer, then the reply to ABOR itself.
    // Reading both keeps the next command from taking the second one for its own reply.
    if (reply.Code() == L"426" && !ReadReply(reply)) return -1;
    return ClassifyReply(reply);
}

int CFTPClient::ChangeDirectory(const std::wstring& path) {
    return ExchangeAndClassify(CCommand::cmdCWD, {path});
}

int CFTPClient::GetFileSize(const std::wstring& remoteName, std::int32_t& size) {
    CServerReply reply;
    if (!Exchange(CCommand::cmdSIZE, {remoteName}, reply)) return -1;
    const long long value = reply.Value().size() > 4 ? LeadingNumber(reply.Value(), 4) : 0;
    size = static_cast<std::int32_t>(std::min<long long>(value, INT32_MAX));
    return ClassifyReply(reply);
}

int CFTPClient::SetRestartOffset(std::int32_t offset) {
    CServerReply reply;
    if (!Exchange(CCommand::cmdREST, {std::to_wstring(static_cast<std::uint32_t>(offset))}, reply)) return -1;
    switch (reply.Class()) {
        case L'3':
            Notify([&](CNotification& o) { o.OnRestartAccepted(offset); });
            return 0;
        case L'4':
        case L'5': return 1;
        default: return -1;
    }
}

}  // namespace nsFTP
