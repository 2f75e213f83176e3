// Helpers for the update-server tests: the server as a child process on a variant of the sample
// configuration, the launcher's own session as a client, and raw clients acting as other hosts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "net/ByteBuffer.h"
#include "net/UpdaterSession.h"

namespace nettest {

// The session's owner as the workflow will be: it records what it hears.
class RecordingOwner : public net::IUpdaterSessionOwner {
public:
    void OnServerConnected() override { Note([&] { ++connected; }); }
    void OnServerUnavailable() override { Note([&] { ++unavailable; }); }
    void OnServerMessage(const net::Packet& packet) override { Note([&] { messages.push_back(packet); }); }

    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
    net::Packet Message(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.at(index);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<net::Packet> messages;
    int connected = 0;
    int unavailable = 0;

private:
    template <typename Change>
    void Note(Change change) {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }
};

// One INI setting: section, key, value.
struct Setting {
    std::string section;
    std::string key;
    std::string value;
};

// The sample configuration with Port=0 (the system chooses) and the given settings replaced or added.
std::string SampleConfigWith(const std::vector<Setting>& settings);

// The server started on SampleConfigWith(settings) in a scratch folder that is its working
// directory. Standard output goes to a file, or to `stdoutFd` when one is given. Another
// executable than this build's server can be named (for comparisons).
class ServerUnderTest {
public:
    explicit ServerUnderTest(const std::vector<Setting>& settings = {}, int stdoutFd = -1,
                             const std::string& executable = "");

    // Waits for the "listening on" line in `output` (the server's standard output by default)
    // and keeps the port; false when it did not come.
    bool WaitListening();
    template <typename Output>
    bool WaitListeningIn(Output output) {
        return testsupport::WaitUntil([&] { return FindPort(output()); }, kWait);
    }

    const std::string& Port() const { return port_; }
    int PortNumber() const { return std::stoi(port_); }
    std::string Stdout() const { return process_->Stdout(); }
    testsupport::ChildProcess& Process() { return *process_; }
    const testsupport::TempDir& Dir() const { return dir_; }

private:
    bool FindPort(const std::string& output);

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    std::string port_;
};

// The launcher's own session through the whole dialogue: the version (asked on connecting), then
// the patch list from version 1535. True when both replies came, as configured, within `timeout`.
bool LauncherIsAnswered(TestLoop& loop, const std::string& port, std::chrono::milliseconds timeout);

Bytes VersionRequestFrame();
Bytes DownloadInfoRequestFrame(std::uint16_t fromVersion);

// A blocking TCP client of 127.0.0.1 whose socket is bound to `source`, any 127.x.y.z address,
// so that tests can act as many different hosts over the loopback interface.
class RawClient {
public:
    RawClient(const std::string& source, int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const Bytes& bytes);
    // The body of the next frame from the server; nothing when the server closed the connection
    // (Ended() then holds) or the time ran out.
    std::optional<Bytes> ReceiveFrame(std::chrono::milliseconds timeout);
    // Waits for the server to close the connection, reading past anything it still sends.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    bool Ended() const { return ended_; }
    // Both requests of a launcher, answered; false on any other outcome.
    bool RunDialogue(std::chrono::milliseconds timeout);

private:
    // Reads exactly `count` bytes; false on end, error or time-out.
    bool ReadExactly(std::uint8_t* into, std::size_t count, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
};

// The i-th of many distinct loopback source addresses: 127.<base>.x.y, never 127.0.0.1.
std::string LoopbackHost(int base, int i);

// Lifts the soft limit on open descriptors of this process to its hard limit.
void RaiseDescriptorLimit();

// From /proc: resident memory in KiB, and processor time used (user and system) in seconds.
long ResidentKiB(int pid);
double CpuSeconds(int pid);
// Bytes that arrived at sockets on this local port and that their owner has not read yet
// (for the listening socket: connections not accepted yet).
long UnreadBytesAtPort(int port);
// Connections on this local port that the server has not closed yet.
int OpenConnectionsAtPort(int port);

// The repeats of `what` that the summary lines of `peer` ("server" for the server's own events)
// counted: the sum of N over all 'N more "what"' in them.
long RepeatsInSummaries(const std::string& log, const std::string& peer, const std::string& what);
// How often `text` occurs in `log`.
long Occurrences(const std::string& log, const std::string& text);

}  // namespace nettest
