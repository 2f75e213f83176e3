// The client against real FTP servers on 127.0.0.1, the same cases on each (pyftpdlib and Debian's
// vsftpd): logon, sizes, exact downloads, resuming, aborting, active mode, listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "FtpTestPeers.h"
#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"
#include "ftp/FTPFile.h"
#include "ftp/FTPListParser.h"
#include "ftp/TextConversion.h"

using nsFTP::CCommand;
using nsFTP::CFTPClient;
using nsFTP::CTransferType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Pseudo-random bytes that repeat for a given seed, each the low eight bits of one mt19937 draw.
// The overwrite at offset 100 needs a size of at least 106 to leave the size unchanged. The count
// 6 keeps the two zero bytes, which would otherwise end the literal early.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    // Line ends and zero bytes must pass a binary download unchanged.
    bytes.replace(100, 6, "\r\n\n\r\0\0", 6);
    return bytes;
}

// Each test gets its own server and temporary folders. Members are destroyed in reverse order, so
// client_ goes before observer_, which it holds by pointer, and folder_ goes last.
class FtpRealServer : public ::testing::TestWithParam<ftptest::FtpServerKind> {
protected:
    void SetUp() override {
        // RealFtpServer throws when its server does not come up, which fails the test here before
        // any client work.
        server_ = std::make_unique<ftptest::RealFtpServer>(GetParam());
        client_ = MakeClient(observer_);
    }

    // A client with the launcher's settings that changes to the served folder after logon.
    std::unique_ptr<CFTPClient> MakeClient(ftptest::RecordingObserver& observer,
                                           std::unique_ptr<nsSocket::IBlockingSocket> socket = nullptr) {
        // An injected socket, such as an ObservedSocket, replaces the fresh blocking one.
        // server_->home() is the folder the client changes to after logon, and it differs between
        // a confined and an unconfined server.
        auto client = std::make_unique<CFTPClient>(socket ? std::move(socket) : nsSocket::MakeBlockingSocket(),
                                                   CFTPClient::kDefaultTimeoutSeconds, CFTPClient::kDefaultBufferSize,
                                                   0, server_->home());
        client->AttachObserver(&observer);
        return client;
    }

    // A failed ASSERT here only leaves LogIn; the calling test carries on, so its later checks
    // fail as well.
    void LogIn() { ASSERT_TRUE(ftptest::LoginAnonymously(*client_, server_->port())); }
    std::string Local(const std::string& name) const { return folder_ / name; }
    std::wstring WideLocal(const std::string& name) const { return nsFTP::Widen(Local(name)); }

    testsupport::TempDir folder_;
    std::unique_ptr<ftptest::RealFtpServer> server_;
    ftptest::RecordingObserver observer_;
    std::unique_ptr<CFTPClient> client_;
};

// The outline is exactly the greeting, then USER, PASS and the change to home(), each with its
// reply. A Logout result of 0 then leaves the client disconnected.
TEST_P(FtpRealServer, AnonymousLogonChangesToTheRoot) {
    LogIn();
    EXPECT_THAT(observer_.Outline(),
                ElementsAre("reply 220", "command USER anonymous", "reply 331", "command PASS player@zentrel.com",
                            "reply 230", "command CWD " + ftptest::Utf8(server_->home()), "reply 250"));
    EXPECT_TRUE(observer_.Errors().empty());
    EXPECT_EQ(client_->Logout(), 0);
    EXPECT_FALSE(client_->IsConnected());
}

TEST_P(FtpRealServer, ARefusedLogonIsNotReportedAsAnError) {
    nsFTP::CLoginParams logon(L"127.0.0.1", static_cast<std::uint16_t>(server_->port()), L"nobody", L"secret", L"");
    // Login answers false. The 530 is the server's refusal rather than a client fault, so no error
    // notification is raised.
    EXPECT_FALSE(client_->Login(logon));
    // pyftpdlib asks for the password first, vsftpd refuses the user name at once.
    EXPECT_THAT(observer_.Outline(), ::testing::AnyOf(ElementsAre("reply 220", "command USER nobody", "reply 331",
                                                                  "command PASS secret", "reply 530"),
                                                      ElementsAre("reply 220", "command USER nobody", "reply 530")));
    EXPECT_TRUE(observer_.Errors().empty());
}

TEST_P(FtpRealServer, DownloadsSeveralMegabytesExactlyWithNotificationsInOrder) {
    const std::string bytes = RandomBytes(6 * 1000 * 1000 + 17, 1);
    server_->AddFile("patches/patch_1535.zip", bytes);
    LogIn();
    ASSERT_EQ(client_->ChangeDirectory(L"patches"), 0);

    // A second observer attached after logon records only the download, so its outline starts at
    // TYPE I. SIZE comes before "download starting", whose text carries the SIZE result, and the
    // single "data" stands for all chunks.
    ftptest::RecordingObserver download;
    client_->AttachObserver(&download);
    ASSERT_TRUE(client_->DownloadFile(L"patch_1535.zip", WideLocal("patch_1535.zip")));
    EXPECT_EQ(testsupport::ReadFile(Local("patch_1535.zip")), bytes);
    const std::string sizeText = std::to_string(bytes.size());
    // Download notices read the remote name, the local path and the size, here 6000017.
    const std::string names = "patch_1535.zip " + Local("patch_1535.zip") + " " + sizeText;
    EXPECT_THAT(download.Outline(),
                ElementsAre("command TYPE I", "reply 200", "command SIZE patch_1535.zip", "reply 213",
                            "download starting " + names, "command PASV", "reply 227",
                            "command RETR patch_1535.zip", "reply 1xx", "receive started", "data",
                            "receive finished " + sizeText, "reply 226", "download finished " + names));
    EXPECT_EQ(download.BytesReceived(), static_cast<std::int64_t>(bytes.size()));
    std::int32_t size = 0;
    // SIZE still answers after the transfer, so the 226 was read and the control connection is in
    // step.
    EXPECT_EQ(client_->GetFileSize(L"patch_1535.zip", size), 0);
    EXPECT_EQ(size, static_cast<std::int32_t>(bytes.size()));
}

TEST_P(FtpRealServer, TypeIIsSentOnceOverTwoDownloads) {
    server_->AddFile("a.zip", RandomBytes(300000, 2));
    server_->AddFile("b.zip", RandomBytes(200000, 3));
    LogIn();
    ASSERT_TRUE(client_->DownloadFile(L"a.zip", WideLocal("a.zip")));
    ASSERT_TRUE(client_->DownloadFile(L"b.zip", WideLocal("b.zip")));
    const auto commands = observer_.Commands();
    // The client remembers the binary type set for a.zip and does not send TYPE again for b.zip.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "TYPE I"), 1);
    EXPECT_EQ(testsupport::ReadFile(Local("b.zip")), testsupport::ReadFile(server_->root() + "/b.zip"));
}

TEST_P(FtpRealServer, APartialFileIsResumedWithRest) {
    const std::string bytes = RandomBytes(3 * 1000 * 1000, 4);
    server_->AddFile("patch_1536.zip", bytes);
    LogIn();
    // Two resumes, one after 4096 bytes and one after half the file. Each starts from a local file
    // holding that prefix, so the client sends REST with its length between PASV and RETR and
    // receives only the rest, for example 3000000 - 4096 = 2995904 bytes.
    for (const std::size_t offset : {std::size_t{4096}, bytes.size() / 2}) {
        const std::string offsetText = std::to_string(offset);
        SCOPED_TRACE("resumed at " + offsetText);
        testsupport::WriteFile(Local("patch_1536.zip"), bytes.substr(0, offset));
        ftptest::RecordingObserver download;
        client_->AttachObserver(&download);
        ASSERT_TRUE(client_->DownloadFile(L"patch_1536.zip", WideLocal("patch_1536.zip")));
        // Detached before the observer goes out of scope at the end of the iteration, so the
        // client holds no dangling pointer into the next one.
        client_->DetachObserver(&download);
        // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte strings.
        EXPECT_TRUE(testsupport::ReadFile(Local("patch_1536.zip")) == bytes);
        const auto outline = download.Outline();
        const auto pasv = std::find(outline.begin(), outline.end(), "command PASV");
        // Guards the seven-entry slice below from reading past the end.
        ASSERT_GE(outline.end() - pasv, 7);
        EXPECT_THAT(std::vector<std::string>(pasv, pasv + 7),
                    ElementsAre("command PASV", "reply 227", "command REST " + offsetText, "reply 350",
                                "restart accepted " + offsetText, "command RETR patch_1536.zip", "reply 1xx"));
        EXPECT_EQ(download.BytesReceived(), static_cast<std::int64_t>(bytes.size() - offset));
    }
}

TEST_P(FtpRealServer, ANameWithABlankIsSentAsItStands) {
    const std::string bytes = RandomBytes(200000, 10);
    server_->AddFile("patch 1537.zip", bytes);
    LogIn();
    ASSERT_TRUE(client_->DownloadFile(L"patch 1537.zip", WideLocal("patch 1537.zip")));
    EXPECT_TRUE(testsupport::ReadFile(Local("patch 1537.zip")) == bytes);
    // The blank goes into RETR as it stands, without quotes.
    EXPECT_THAT(observer_.Commands(), ::testing::Contains("RETR patch 1537.zip"));
}

TEST_P(FtpRealServer, ChangingToAMissingFolderIsRefusedAndLeavesTheConnectionUsable) {
    server_->AddFile("patches/patch_1538.zip", "x");
    LogIn();
    // ChangeDirectory gives 1 for a refusal and 0 for success, and the refusal raises no error
    // notification.
    EXPECT_EQ(client_->ChangeDirectory(L"no-such-folder"), 1);
    EXPECT_EQ(client_->ChangeDirectory(L"patches"), 0);
    std::int32_t size = 0;
    ASSERT_EQ(client_->SetTransferType(CTransferType()), 0);
    EXPECT_EQ(client_->GetFileSize(L"patch_1538.zip", size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_TRUE(observer_.Errors().empty());
}

TEST_P(FtpRealServer, AMissingFileFailsButStillRaisesStartAndFinish) {
    LogIn();
    ftptest::RecordingObserver download;
    client_->AttachObserver(&download);
    EXPECT_FALSE(client_->DownloadFile(L"missing.zip", WideLocal("missing.zip")));
    // The size part is 0 because SIZE was refused with 550. The client still asks PASV and RETR,
    // and the 550 to RETR ends the download.
    const std::string names = "missing.zip " + Local("missing.zip") + " 0";
    EXPECT_THAT(download.Outline(),
                ElementsAre("command TYPE I", "reply 200", "command SIZE missing.zip", "reply 550",
                            "download starting " + names, "command PASV", "reply 227", "command RETR missing.zip", "reply 550",
                            "download finished " + names));
    // The local file is created even though nothing arrived, and it stays empty.
    EXPECT_TRUE(testsupport::FileExists(Local("missing.zip")));
    EXPECT_EQ(testsupport::ReadFile(Local("missing.zip")), "");
    std::int32_t size = 0;
    EXPECT_EQ(client_->GetFileSize(L"missing.zip", size), 1);  // the control connection is still in step
}

TEST_P(FtpRealServer, AnEmptyFileGivesNoDataButAFinishedReceive) {
    server_->AddFile("empty.zip", "");
    LogIn();
    ftptest::RecordingObserver download;
    client_->AttachObserver(&download);
    ASSERT_TRUE(client_->DownloadFile(L"empty.zip", WideLocal("empty.zip")));
    const auto outline = download.Outline();
    // An empty file yields no chunk at all, yet the receive still finishes with a total of 0.
    EXPECT_EQ(std::count(outline.begin(), outline.end(), "data"), 0);
    EXPECT_THAT(outline, ::testing::Contains("receive finished 0"));
    EXPECT_EQ(testsupport::ReadFile(Local("empty.zip")), "");
}

// Where the abort of a running download comes from.
enum class AbortFrom {
    insideTheDataCallback,          // an observer stops the download it is told about
    anotherThreadDuringTheCallback,  // another thread, while the downloading one waits in the callback
    anotherThreadWhileItRuns,        // another thread, whatever the downloading one is doing
};

TEST_P(FtpRealServer, AnAbortMidTransferIsAnsweredAtOnceAndLeavesTheConnectionUsable) {
    // Far more than the socket buffers between client and server hold: the server is still sending.
    const std::string bytes = RandomBytes(24 * 1000 * 1000, 5);
    server_->AddFile("big.zip", bytes);
    const std::string local = Local("big.zip");
    const struct {
        const char* name;
        AbortFrom from;
    } cases[] = {
        {"inside the data callback", AbortFrom::insideTheDataCallback},
        {"another thread during the callback", AbortFrom::anotherThreadDuringTheCallback},
        {"another thread while the download runs", AbortFrom::anotherThreadWhileItRuns},
    };
    // Each case has its own client and observer against the same server. Removing the local file
    // first makes the download start at zero rather than resume the previous case's prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(local);
        ftptest::RecordingObserver observer;
        auto client = MakeClient(observer);
        ASSERT_TRUE(ftptest::LoginAnonymously(*client, server_->port()));

        using Clock = std::chrono::steady_clock;
        Clock::time_point abortedAt{};
        // A result of -99 shows as a mismatch with 0 if the abort never ran.
        int abortResult = -99;
        auto abort = [&] {
            abortedAt = Clock::now();
            abortResult = client->Abort();
        };
        // The counter and the promise are touched on the downloading thread, where onData runs,
        // and read on this one.
        std::atomic<int> chunks{0};
        std::atomic<bool> abortCalled{false};
        std::promise<void> firstChunk;
        observer.onData = [&] {
            // Only the first chunk acts, which also keeps set_value from being called twice, which
            // would throw.
            if (++chunks == 1) {
                if (c.from == AbortFrom::insideTheDataCallback) abort();
                // The downloading thread stays blocked in the callback while another thread runs
                // Abort to its end.
                if (c.from == AbortFrom::anotherThreadDuringTheCallback) std::thread(abort).join();
                if (c.from == AbortFrom::anotherThreadWhileItRuns) firstChunk.set_value();
            }
            // Slow enough that the whole file takes seconds, so the abort surely comes mid-transfer.
            if (c.from == AbortFrom::anotherThreadWhileItRuns && !abortCalled)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        auto download = std::async(std::launch::async,
                                   [&] { return client->DownloadFile(L"big.zip", nsFTP::Widen(local)); });
        // In this case the test thread waits for the first chunk, then aborts while chunks keep
        // arriving. abortCalled is set only once Abort returns, so the slowed callbacks go on
        // until then.
        if (c.from == AbortFrom::anotherThreadWhileItRuns) {
            ASSERT_EQ(firstChunk.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
            abort();
            abortCalled = true;
        }
        const bool downloaded = download.get();
        // Measured from the start of the abort to the moment DownloadFile returned.
        const auto took = Clock::now() - abortedAt;
        // Cleared so that the lambdas, bound to this iteration's locals, do not run during the
        // resumed download below.
        observer.onData = nullptr;

        EXPECT_FALSE(downloaded);
        EXPECT_EQ(abortResult, 0);
        // Both replies come at once, well within the 10-second time-out, and nothing failed.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_THAT(observer.Errors(), ::testing::IsEmpty());
        const auto outline = observer.Outline();
        const auto abor = std::find(outline.begin(), outline.end(), "command ABOR");
        ASSERT_NE(abor, outline.end());
        // From ABOR to the end there are exactly four entries: ABOR, the 426 for the broken
        // transfer, a 225 or 226, and the finish notice. The notice carries the full remote size,
        // not what was written.
        ASSERT_EQ(outline.end() - abor, 4);
        EXPECT_EQ(abor[1], "reply 426");
        EXPECT_THAT(abor[2], ::testing::AnyOf("reply 225", "reply 226"));
        EXPECT_EQ(abor[3], "download finished big.zip " + local + " " + std::to_string(bytes.size()));
        // What is reported as received is exactly what reached the file, and it is a true prefix.
        const auto written = static_cast<std::int64_t>(std::filesystem::file_size(local));
        // abor[-1] is the entry just before ABOR: the finished receive, whose total is exactly the
        // bytes on disk.
        EXPECT_EQ(abor[-1], "receive finished " + std::to_string(written));
        EXPECT_EQ(observer.BytesReceived(), written);
        EXPECT_LT(written, static_cast<std::int64_t>(bytes.size()));
        // Stopped from within the first chunk's callback, the download hands on no other chunk.
        if (c.from != AbortFrom::anotherThreadWhileItRuns) {
            // In the first two cases Abort has completed before the first callback returns, so no
            // second chunk is handed on.
            EXPECT_EQ(chunks.load(), 1);
        }
        EXPECT_TRUE(testsupport::ReadFile(local) == bytes.substr(0, static_cast<std::size_t>(written)));

        // The control connection is in step: the next command gets its own reply, a resumed
        // download completes the file, and the logout is answered.
        std::int32_t size = 0;
        EXPECT_EQ(client->GetFileSize(L"big.zip", size), 0);
        EXPECT_EQ(size, static_cast<std::int32_t>(bytes.size()));
        // The file now holds a prefix, so this download resumes and must complete it.
        ASSERT_TRUE(client->DownloadFile(L"big.zip", nsFTP::Widen(local)));
        EXPECT_TRUE(testsupport::ReadFile(local) == bytes);
        EXPECT_EQ(client->Logout(), 0);
    }
}

TEST_P(FtpRealServer, AnAbortThatComesAfterTheServerFinishedKeepsTheConnectionInStep) {
    // Small enough to leave the server at once: it has closed the transfer with 226 before the
    // ABOR arrives, and then answers the ABOR with a reply of its own.
    const std::string bytes = RandomBytes(64 * 1024, 8);
    server_->AddFile("small.zip", bytes);
    // The ObservedSocket becomes the control socket. The raw pointer is taken before the move,
    // because the client then owns the socket, and assigning client_ destroys the client SetUp
    // made.
    auto socket = std::make_unique<ftptest::ObservedSocket>();
    const ftptest::ObservedSocket* control = socket.get();
    client_ = MakeClient(observer_, std::move(socket));
    LogIn();
    bool aborted = false;
    observer_.onData = [&] {
        // Only the first chunk acts. The ASSERT inside the lambda only returns from the lambda.
        if (aborted) return;
        aborted = true;
        // Let the server's closing reply arrive (it may have come with the 150 already) before asking to stop.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                // The wait ends when the text received so far holds a 226 line or the control
                // socket has unread bytes, checked by a poll with a zero time-out.
                pollfd entry{control->GetHandle(), POLLIN, 0};
                return control->ReceivedBytes().find("\n226 ") != std::string::npos || ::poll(&entry, 1, 0) == 1;
            },
            std::chrono::seconds(20)));
        std::thread other([&] { client_->Abort(); });
        other.join();
    };
    EXPECT_FALSE(client_->DownloadFile(L"small.zip", WideLocal("small.zip")));
    observer_.onData = nullptr;
    const auto outline = observer_.Outline();
    const auto abor = std::find(outline.begin(), outline.end(), "command ABOR");
    ASSERT_NE(abor, outline.end());
    // The transfer's own 226 comes first, then the 225 to the ABOR. Both are read, so the
    // following SIZE gets its own reply.
    EXPECT_THAT(std::vector<std::string>(abor, outline.end()),
                ElementsAre("command ABOR", "reply 226", "reply 225",
                            "download finished small.zip " + Local("small.zip") + " " + std::to_string(bytes.size())));
    std::int32_t size = 0;
    EXPECT_EQ(client_->GetFileSize(L"small.zip", size), 0);
    EXPECT_EQ(size, static_cast<std::int32_t>(bytes.size()));
    ASSERT_TRUE(client_->DownloadFile(L"small.zip", WideLocal("small.zip")));
    EXPECT_TRUE(testsupport::ReadFile(Local("small.zip")) == bytes);
    EXPECT_EQ(client_->Logout(), 0);
}

TEST_P(FtpRealServer, ActiveModeDownloadsToo) {
    const std::string bytes = RandomBytes(500000, 6);
    server_->AddFile("active.zip", bytes);
    LogIn();
    // The last argument false selects active mode, so the client sends PORT with the loopback
    // address in comma form, followed by its port.
    ASSERT_TRUE(client_->DownloadFile(L"active.zip", WideLocal("active.zip"), CTransferType(), false));
    EXPECT_EQ(testsupport::ReadFile(Local("active.zip")), bytes);
    const auto commands = observer_.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("PORT 127,0,0,1,", 0) == 0; }));
}

TEST_P(FtpRealServer, ALocalFileThatCannotBeOpenedIsReportedBeforeAnythingIsSent) {
    LogIn();
    ftptest::RecordingObserver download;
    client_->AttachObserver(&download);
    EXPECT_FALSE(client_->DownloadFile(L"a.zip", WideLocal("no-such-folder/a.zip")));
    // The only event is the error carrying the system's message; no command went out.
    EXPECT_THAT(download.Events(), ElementsAre("error No such file or directory"));
}

TEST_P(FtpRealServer, ADownloadIntoAFileThatIsNotOpenFails) {
    server_->AddFile("a.zip", RandomBytes(1000, 9));
    LogIn();
    nsFTP::CFile notOpen;
    EXPECT_FALSE(client_->DownloadFile(L"a.zip", notOpen));
    // An unopened CFile cannot take the data, and the client reports that the file was not written
    // completely.
    EXPECT_THAT(observer_.Errors(), ElementsAre("The downloaded file could not be written completely."));
}

// Collects a listing in memory.
class MemorySink : public CFTPClient::ITransferNotification {
public:
    // The sink's local size is what has arrived so far. An offset is ignored, and ReadForSend
    // offers nothing, since the sink only receives.
    std::string bytes;
    std::wstring GetLocalName() const override { return L"listing"; }
    std::int32_t GetLocalSize() const override { return static_cast<std::int32_t>(bytes.size()); }
    void SetLocalOffset(std::int32_t) override {}
    void WriteReceived(const CFTPClient::TByteVector& buffer, std::int32_t count) override {
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
    }
    void ReadForSend(CFTPClient::TByteVector&, std::size_t, std::int32_t& count) override { count = 0; }
};

TEST_P(FtpRealServer, TheServersListingParsesIntoItsFiles) {
    server_->AddFile("data.bin", RandomBytes(5000, 7));
    server_->AddFile("patches/old.zip", "x");
    // A relative target keeps link.bin pointing at data.bin inside the served root.
    std::filesystem::create_symlink("data.bin", server_->root() + "/link.bin");
    LogIn();
    MemorySink listing;
    // LIST runs as an ASCII transfer into the memory sink.
    ASSERT_TRUE(client_->RunDataCommand(CCommand::cmdLIST, L"", CTransferType(CTransferType::tyASCII), true, 0,
                                        listing));
    nsFTP::CFTPListParser parser;
    std::map<std::wstring, nsFTP::CListEntry> entries;
    std::size_t start = 0;
    // Splits on LF and drops a trailing CR. Only lines the parser accepts are kept, keyed by name,
    // and any refused line is skipped.
    for (std::size_t lf; (lf = listing.bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = listing.bytes.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        nsFTP::CListEntry entry;
        if (parser.ParseLine(entry, nsFTP::Widen(line))) entries[entry.name] = entry;
    }
    ASSERT_EQ(entries.size(), 3u) << listing.bytes;
    EXPECT_TRUE(entries[L"data.bin"].tryRetr);
    EXPECT_FALSE(entries[L"data.bin"].tryCwd);
    EXPECT_EQ(entries[L"data.bin"].size, 5000);
    EXPECT_TRUE(entries[L"patches"].tryCwd);
    EXPECT_FALSE(entries[L"patches"].tryRetr);
    EXPECT_TRUE(entries[L"link.bin"].tryCwd && entries[L"link.bin"].tryRetr);
    // The file's modification time as system-clock seconds, converted from the filesystem clock.
    const auto modified = std::filesystem::last_write_time(server_->root() + "/data.bin");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(modified).time_since_epoch())
                             .count();
    // The listing shows server-local time to the minute.
    EXPECT_EQ(entries[L"data.bin"].timeKind, nsFTP::CListEntry::timeLocalToMinute);
    // The two may differ by up to a day, because server-local time is compared with a UTC-based
    // value.
    EXPECT_LE(std::llabs(entries[L"data.bin"].time - seconds), 24 * 3600);
}

// Every test runs once per server kind and is named by Name, so a failure shows which server it
// came from.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer,
                         ::testing::Values(ftptest::FtpServerKind::pyftpdlib, ftptest::FtpServerKind::vsftpd),
                         [](const auto& info) { return ftptest::Name(info.param); });

}  // namespace
