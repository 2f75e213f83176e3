// Helpers shared by the tests: scratch folders, whole-file reads and writes, child processes, free ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Changes the working directory for the object's lifetime.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& folder);
    ~ScopedChdir();

private:
    std::string previous_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The account a test takes for a player: one without the right to override file permissions. A test
// run by root uses "nobody" (65534); any other run uses its own user.
struct PlayerIds {
    uid_t uid;
    gid_t gid;
};
PlayerIds Player();

// Runs `body` in a forked child as the player (see above) and returns what it returned; 128 + the signal
// when the child died of one, -1 when it did not end within a minute (it is killed then). The body must
// not use the test framework's assertions: they would report in the child.
int RunAsPlayer(const std::function<int()>& body);

// A port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();

// A child process started with posix_spawn, its standard output and error going to files.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory = "",
                 const std::map<std::string, std::string>& extraEnvironment = {});
    ~ChildProcess();  // kills the child when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool Running();
    // Waits for the end; returns the exit status, 128 + signal when killed, -1 on time-out.
    int Wait(std::chrono::milliseconds timeout);
    void Kill(int signal = 9);
    std::string Stdout() const;
    std::string Stderr() const;

private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string outPath_;
    std::string errPath_;
};

// Polls until the predicate holds or the time is up.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return predicate();
}

// True once something accepts TCP connections on 127.0.0.1:port.
bool PortAcceptsConnections(int port);

// A virtual X display (Xvfb, 1280 x 800, 24 bits) on a free display number, stopped with the object.
// Throws std::runtime_error when no server could be started.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    const std::string& name() const { return name_; }  // e.g. ":57"

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace testsupport
