// One download with the launcher's FTP client, as the workflow makes it: anonymous logon, binary type,
// passive mode, the client's 100 KB transfer buffer, an observer that hears every chunk.
//
//   ftp_fetch PORT REMOTE-NAME LOCAL-FILE     (server on 127.0.0.1; exit status 0 when downloaded)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"
#include "ftp/TextConversion.h"

namespace {

// Counts what arrives, as the workflow's progress display does for every chunk.
class ChunkCounter : public nsFTP::CFTPClient::CNotification {
public:
    void OnDataReceived(const nsFTP::CFTPClient::TByteVector&, std::int32_t count) override { received += count; }
    long long received = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT REMOTE-NAME LOCAL-FILE\n", argv[0]);
        return 2;
    }
    std::remove(argv[3]);
    nsFTP::CFTPClient client(nsSocket::MakeBlockingSocket());
    ChunkCounter counter;
    client.AttachObserver(&counter);
    const nsFTP::CLoginParams logon(L"127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1])), L"anonymous",
                                    L"bench@zentrel.com", L"");
    if (!client.Login(logon)) {
        std::fprintf(stderr, "logon failed\n");
        return 1;
    }
    if (!client.DownloadFile(nsFTP::Widen(argv[2]), nsFTP::Widen(argv[3]))) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    client.Logout();
    std::printf("%lld\n", counter.received);
    return 0;
}
