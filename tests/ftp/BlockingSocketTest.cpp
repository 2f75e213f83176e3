// The socket layer against real loopback sockets, and the exception's error texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "FtpTestPeers.h"
#include "ftp/BlockingSocket.h"

using nsSocket::CBlockingSocketException;
using nsSocket::IBlockingSocket;

namespace {

// One row of the table: the operation name, the code, and the expected full text.
struct ErrorTextCase {
    const wchar_t* message;
    std::int32_t code;
    const wchar_t* text;
};

// The text is "<operation> error", plus " 0x" and eight lowercase hex digits when the code is not
// zero. For example 10061 is 0x274d, and -2 prints as its 32-bit form 0xfffffffe.
TEST(FtpBlockingSocketException, FormatsOperationAndCode) {
    const ErrorTextCase cases[] = {
        {L"Connect", 0, L"Connect error"},
        {L"Connect", 10061, L"Connect error 0x0000274d"},
        {L"Receive timeout", 0, L"Receive timeout error"},
        {L"Send", ECONNRESET, L"Send error 0x00000068"},
        {L"GetHostByName", -2, L"GetHostByName error 0xfffffffe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CBlockingSocketException(c.message, c.code).GetErrorText(), c.text) << c.text;
    }
}

TEST(FtpBlockingSocketException, WritesOnlyWhenTheCapacityIsEnough) {
    // Message length plus 18 with a code, plus 7 without; one less leaves the buffer untouched.
    const struct {
        std::int32_t code;
        std::size_t extra;
        bool written;
    } cases[] = {{5, 18, true}, {5, 17, false}, {0, 7, true}, {0, 6, false}};
    const std::wstring message = L"Accept";
    for (const auto& c : cases) {
        wchar_t buffer[64];
        // The '#' filler shows whether a refused call left the buffer as it was.
        std::wmemset(buffer, L'#', 64);
        const bool written =
            CBlockingSocketException(message, c.code).GetErrorText(buffer, message.size() + c.extra, nullptr);
        EXPECT_EQ(written, c.written) << c.code << " " << c.extra;
        if (written)
            EXPECT_EQ(std::wstring(buffer), c.code ? L"Accept error 0x00000005" : L"Accept error");
        else
            EXPECT_EQ(buffer[0], L'#');
    }
}

// With no code given, the exception takes errno as it is when the exception is built.
TEST(FtpBlockingSocketException, TakesErrnoWhenNoCodeIsGiven) {
    errno = ECONNREFUSED;
    EXPECT_EQ(CBlockingSocketException(L"Connect").GetErrorCode(), ECONNREFUSED);
}

// A listening socket of our own on 127.0.0.1 with one accepted peer.
class FtpSocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = ftptest::LoopbackAddress();
        socklen_t length = sizeof(address);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
        // Reads back the port that was actually bound, so the client can connect to it.
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client_ = nsSocket::MakeBlockingSocket();
        client_->Create();
        client_->Connect(client_->GetHostByName("127.0.0.1", ntohs(address.sin_port)));
        // Connect has already finished against the listen backlog, so this accept returns at once.
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    // A test that closes peer_ itself sets it to -1, so it is not closed twice.
    void TearDown() override {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }

    int listener_ = -1;
    int peer_ = -1;
    std::unique_ptr<IBlockingSocket> client_;
};

TEST_F(FtpSocketPair, ReceiveTimesOutOnASilentPeerAndReturnsZeroWhenItCloses) {
    char buffer[16];
    try {
        // The silent peer makes this one-second wait end in a time-out exception.
        client_->Receive(buffer, sizeof(buffer), 1);
        FAIL() << "no time-out";
    } catch (const CBlockingSocketException& error) {
        EXPECT_EQ(error.GetErrorText(), L"Receive timeout error");
    }
    ASSERT_EQ(::send(peer_, "abc", 3, 0), 3);
    EXPECT_EQ(client_->Receive(buffer, sizeof(buffer), 5), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ::close(peer_);
    peer_ = -1;
    // After the peer's orderly close, Receive returns 0 instead of throwing.
    EXPECT_EQ(client_->Receive(buffer, sizeof(buffer), 5), 0);
}

TEST_F(FtpSocketPair, SendDeliversALargeBufferInPieces) {
    // Far more than the socket buffers hold, so send returns partial counts while the peer reads.
    const std::string data(8 * 1024 * 1024, 'x');
    std::size_t received = 0;
    std::thread reader([&] {
        char chunk[65536];
        // The reader stops when recv returns 0, which happens only after client_->Close() below.
        for (ssize_t n; (n = ::recv(peer_, chunk, sizeof(chunk), 0)) > 0;) received += static_cast<std::size_t>(n);
    });
    // Send must keep going through partial writes and report the full 8 MiB.
    EXPECT_EQ(client_->Send(data.data(), static_cast<int>(data.size()), 10), static_cast<int>(data.size()));
    client_->Close();
    reader.join();
    EXPECT_EQ(received, data.size());
}

TEST_F(FtpSocketPair, SendToAClosedPeerThrowsInsteadOfEndingTheProcess) {
    ::close(peer_);
    peer_ = -1;
    const std::string data(1024 * 1024, 'x');
    // The first sends may still fit into the socket buffers; a later one meets the closed peer and
    // must raise the exception.
    EXPECT_THROW(
        for (int i = 0; i < 50; ++i) client_->Send(data.data(), static_cast<int>(data.size()), 5),
        CBlockingSocketException);
}

TEST_F(FtpSocketPair, InterruptFromAnotherThreadWakesAWaitingReceive) {
    // The peer stays silent and open: only the interruption can end this wait before its time-out.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client_->Interrupt();
    });
    char buffer[16];
    int received = -1;
    EXPECT_NO_THROW(received = client_->Receive(buffer, sizeof(buffer), 30));
    other.join();
    // An interrupted wait returns 0 as if the peer had closed, without an exception.
    EXPECT_EQ(received, 0);
    // The handle is still the socket's own; the peer hears nothing until it is closed, and then
    // a reset, not the orderly end of a complete transfer.
    EXPECT_NE(client_->GetHandle(), nsSocket::kInvalidSocket);
    pollfd entry{peer_, POLLIN, 0};
    // A zero from poll means the peer saw neither data nor a close within 200 ms.
    EXPECT_EQ(::poll(&entry, 1, 200), 0);
    client_->Close();
    errno = 0;
    EXPECT_EQ(::recv(peer_, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(FtpSocketPair, PeerAndLocalNamesAreLoopback) {
    sockaddr_in peer{}, local{};
    client_->GetPeerName(peer);
    client_->GetSockName(local);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    // Nothing has been sent yet, so the socket is not readable.
    EXPECT_FALSE(client_->IsReadable());
    ASSERT_EQ(::send(peer_, "x", 1, 0), 1);
    // WaitReadable waits up to 5 seconds for the byte sent just above.
    EXPECT_TRUE(client_->WaitReadable(5));
    EXPECT_TRUE(client_->IsReadable());
}

TEST(FtpBlockingSocket, CloseDiscardAndInterruptWithoutHandleDoNothing) {
    auto socket = nsSocket::MakeBlockingSocket();
    EXPECT_EQ(socket->GetHandle(), nsSocket::kInvalidSocket);
    EXPECT_NO_THROW(socket->Close());
    socket->Discard();
    socket->Interrupt();
    socket->Create();
    EXPECT_NE(socket->GetHandle(), nsSocket::kInvalidSocket);
    socket->Close();
    EXPECT_EQ(socket->GetHandle(), nsSocket::kInvalidSocket);
}

TEST(FtpBlockingSocket, ConnectToAClosedPortThrowsWithTheSystemCode) {
    auto probe = nsSocket::MakeBlockingSocket();
    probe->Create();
    probe->Bind(ftptest::LoopbackAddress());
    sockaddr_in bound{};
    probe->GetSockName(bound);  // a port that is bound but not listening refuses connections
    // NewSocket gives another socket object of the same kind, which is not created yet.
    auto socket = probe->NewSocket();
    socket->Create();
    try {
        socket->Connect(bound);
        FAIL() << "connected";
    } catch (const CBlockingSocketException& error) {
        EXPECT_EQ(error.GetErrorCode(), ECONNREFUSED);
        EXPECT_EQ(error.GetErrorText(), L"Connect error 0x0000006f");
    }
}

TEST(FtpBlockingSocket, AcceptHandsTheConnectionToTheOtherObject) {
    auto listener = nsSocket::MakeBlockingSocket();
    listener->Create();
    sockaddr_in address = ftptest::LoopbackAddress();
    listener->Bind(address);
    listener->Listen();
    listener->GetSockName(address);
    auto client = listener->NewSocket();
    client->Create();
    client->Connect(address);
    auto accepted = listener->NewSocket();
    sockaddr_in peer{};
    // A listener turns readable when a connection is waiting to be accepted.
    ASSERT_TRUE(listener->WaitReadable(5));
    // Accept puts the new connection into the object passed in and fills peer with its address.
    ASSERT_TRUE(listener->Accept(*accepted, peer));
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(accepted->Send("hi", 2, 5), 2);
    char buffer[2];
    EXPECT_EQ(client->Receive(buffer, 2, 5), 2);
}

TEST(FtpBlockingSocket, NameLookups) {
    auto socket = nsSocket::MakeBlockingSocket();
    const sockaddr_in address = socket->GetHostByName("localhost", 2121);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), 2121);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    try {
        // Names under ".invalid" do not resolve, so the lookup must throw with the operation name
        // as its message.
        socket->GetHostByName("no-such-host.invalid", 21);
        FAIL() << "resolved";
    } catch (const CBlockingSocketException& error) {
        EXPECT_EQ(error.GetMessage(), L"GetHostByName");
    }
    EXPECT_FALSE(socket->GetHostByAddr(address).empty());
}

}  // namespace
