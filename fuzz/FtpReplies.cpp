// Fuzz target: the FTP client's reply reader, its logon table and the replies its commands read (SIZE,
// REST, PASV with its address parser, ABOR, QUIT), over a control connection that hands the server's
// bytes over in arbitrary pieces.
//
// Input: two bytes of chunk plan, one byte choosing the read-buffer size and what is run, then the bytes
// the server sends on the control connection.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ftp/FTPClient.h"
#include "ftp/TextConversion.h"

namespace {

// A connected control socket whose peer is the fuzz input: sends go nowhere, receives hand over the
// next piece of the input, and the end of the input is the server closing the connection.
class ScriptedSocket : public nsSocket::IBlockingSocket {
public:
    ScriptedSocket(const std::uint8_t* data, std::size_t size, fuzz::ChunkPlan plan)
        : data_(data), size_(size), plan_(plan) {}

    std::unique_ptr<IBlockingSocket> NewSocket() const override { return std::make_unique<ScriptedSocket>(nullptr, 0, plan_); }
    void Create(int) override { handle_ = kConnected; }
    void Connect(const sockaddr_in&) override {}
    void Bind(const sockaddr_in&) override {}
    void Listen() override {}
    void Discard() noexcept override { handle_ = nsSocket::kInvalidSocket; }
    bool Accept(IBlockingSocket&, sockaddr_in&) override { return false; }
    void Close() override { handle_ = nsSocket::kInvalidSocket; }
    int Send(const char*, int length, unsigned) override { return length; }
    int Receive(char* buffer, int size, unsigned) override {
        if (size <= 0 || at_ >= size_) return 0;
        const std::size_t count = std::min({plan_.Next(), static_cast<std::size_t>(size), size_ - at_});
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        return static_cast<int>(count);
    }
    void GetPeerName(sockaddr_in& address) const override { address = Loopback(21); }
    void GetSockName(sockaddr_in& address) const override { address = Loopback(40000); }
    nsSocket::SocketHandle GetHandle() const override { return handle_; }
    bool IsReadable() const override { return at_ < size_; }
    sockaddr_in GetHostByName(const std::string&, std::uint16_t port) const override { return Loopback(port); }
    std::string GetHostByAddr(const sockaddr_in&) const override { return "localhost"; }
    bool WaitReadable(unsigned) const override { return at_ < size_; }
    void Interrupt() noexcept override {}

private:
    // Not a descriptor of this process: the client only compares it with the invalid one.
    static constexpr nsSocket::SocketHandle kConnected = 1 << 30;

    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    fuzz::ChunkPlan plan_;
    nsSocket::SocketHandle handle_ = nsSocket::kInvalidSocket;
};

void CheckPassiveParse(const std::wstring& text) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    nsFTP::CFTPClient::ParsePassiveReply(text, address, port);
}

void CheckReply(const nsFTP::CServerReply& reply) {
    if (reply.IsValid()) {
        FUZZ_CHECK(reply.Value().size() >= 3);
        FUZZ_CHECK(reply.Class() >= L'1' && reply.Class() <= L'5');
    }
    const int classified = nsFTP::CFTPClient::ClassifyReply(reply);
    FUZZ_CHECK(classified >= -1 && classified <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = fuzz::kChunkPlanSize + 1;
    const fuzz::ChunkPlan plan(data, size);
    const std::uint8_t mode = size > fuzz::kChunkPlanSize ? data[fuzz::kChunkPlanSize] : 0;
    const std::size_t skip = std::min(size, kHead);
    // Small read buffers make replies arrive in many reads and long lines go on in pieces.
    static constexpr unsigned kBufferSizes[4] = {2, 17, 512, nsFTP::CFTPClient::kDefaultBufferSize};
    const unsigned bufferSize = kBufferSizes[(mode >> 1) & 3];

    auto socket = std::make_unique<ScriptedSocket>(data + skip, size - skip, plan);
    nsFTP::CFTPClient client(std::move(socket), nsFTP::CFTPClient::kDefaultTimeoutSeconds, bufferSize);

    if ((mode & 1) == 0) {
        if (!client.OpenControlConnection(L"ftp.example", 21)) return 0;
        // The reply reader alone, reply after reply until the server has closed the connection.
        nsFTP::CServerReply reply;
        while (client.ReadReply(reply) || !reply.Value().empty()) {
            CheckReply(reply);
            CheckPassiveParse(reply.Value());
            if (!client.IsConnected()) break;
            reply = nsFTP::CServerReply();
        }
        return 0;
    }

    // What the launcher's download asks of a server, each command reading whatever the input holds next.
    nsFTP::CLoginParams logon(L"ftp.example", 21, L"anonymous", L"player@zentrel.com", L"");
    logon.firewallType = mode >> 3 & 7;  // the table has nine rows; 0 to 7 here
    logon.firewallHost = L"proxy.example";
    logon.firewallUser = L"proxyuser";
    logon.firewallPassword = L"proxypass";
    client.Login(logon);
    client.ChangeDirectory(L"patches");
    std::int32_t remoteSize = 0;
    client.GetFileSize(L"Ardenhold1537.zip", remoteSize);
    FUZZ_CHECK(remoteSize >= 0);
    client.SetRestartOffset(1024);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    client.RequestPassive(address, port);
    client.Abort();
    client.Logout();
    return 0;
}
