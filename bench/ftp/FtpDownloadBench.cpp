// Download speed of the FTP client against curl, both fetching the same file from the same local
// pyftpdlib server; prints the time of each and their ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "TestSupport.h"
#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"
#include "ftp/TextConversion.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument sets the file size in MiB and the second the number of rounds, 64 and 5
    // when left out; std::stoul and std::stoi throw on text that is not a number.
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 64;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;

    testsupport::TempDir folder;
    const std::string root = folder / "root";
    std::filesystem::create_directories(root);
    // The fixed seed 7 makes the same bytes on every run, and they stay in memory so each download
    // can be compared against them.
    std::string bytes(megabytes * 1024 * 1024, '\0');
    std::mt19937 generator(7);
    for (char& c : bytes) c = static_cast<char>(generator());
    testsupport::WriteFile(root + "/big.bin", bytes);

    const std::string portFile = folder / "port";
    testsupport::ChildProcess server(
        {TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/ftp/ftp_test_server.py", root, portFile});
    // The server writes the port file once it is listening; after 20 seconds without it, the
    // server's stderr is printed to show why it did not start.
    if (!testsupport::WaitUntil([&] { return testsupport::FileExists(portFile); }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "the FTP server did not start\n%s", server.Stderr().c_str());
        return 1;
    }
    const int port = std::stoi(testsupport::ReadFile(portFile));

    double ours = 0;
    double curl = 0;
    for (int round = 0; round < rounds; ++round) {
        // The launcher's client: a fresh logon and one download, as for each patch.
        const std::string local = folder / "ours.bin";
        std::filesystem::remove(local);
        // The client lives in the inner block, so its destruction falls inside the timed span as
        // well as the logon and download.
        auto start = Clock::now();
        {
            nsFTP::CFTPClient client(nsSocket::MakeBlockingSocket());
            nsFTP::CLoginParams logon(L"127.0.0.1", static_cast<std::uint16_t>(port), L"anonymous",
                                      L"bench@zentrel.com", L"");
            if (!client.Login(logon) || !client.DownloadFile(L"big.bin", nsFTP::Widen(local))) {
                std::fprintf(stderr, "download failed\n");
                return 1;
            }
        }
        ours += Seconds(Clock::now() - start);
        // The download is checked against the source bytes only after the timer has stopped, so
        // reading the file back is not counted.
        if (testsupport::ReadFile(local) != bytes) {
            std::fprintf(stderr, "downloaded bytes differ\n");
            return 1;
        }

        const std::string curlLocal = folder / "curl.bin";
        // curl's time includes starting its process.
        start = Clock::now();
        testsupport::ChildProcess fetch({"/usr/bin/curl", "-s", "-o", curlLocal,
                                         "ftp://127.0.0.1:" + std::to_string(port) + "/big.bin"});
        if (fetch.Wait(std::chrono::minutes(5)) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl += Seconds(Clock::now() - start);
    }
    // The times are averages per round; the ratio of the totals equals the ratio of the averages,
    // and below 1 the launcher client was faster.
    std::printf("FTP download of %zu MiB, %d rounds: launcher client %.3f s, curl %.3f s, ratio %.2f\n", megabytes,
                rounds, ours / rounds, curl / rounds, ours / curl);
    return 0;
}
