/*
 * Shared helpers for the tests: a self-removing temporary folder, a scoped change of working
 * folder, whole-file reads and writes, running a function in a forked child as an unprivileged
 * player, loopback TCP port probes, a spawned ChildProcess with captured output, and an Xvfb
 * display for GUI tests. ChildProcess reaps its child at most once and caches the exit status, and
 * Wait, RunAsPlayer and XvfbDisplay build on that. Exit results follow the shell form: the exit
 * code, or 128 plus the signal number.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <time.h>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
    char pattern[] = "/tmp/launcher-test-XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the folder for this user only, and a failure throws
    // before any path is stored.
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& folder) {
    // The old folder is recorded before the change, so a throw from the change leaves nothing to
    // restore.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
}

ScopedChdir::~ScopedChdir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

// A file that cannot be opened reports no error and yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check runs after the write, so a file that could not be opened also throws.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// True for anything at the path, folders included.
bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Under root the player gets id 65534 for both user and group; otherwise the test's own ids are
// used.
PlayerIds Player() {
    if (::geteuid() == 0) return {65534, 65534};
    return {::getuid(), ::getgid()};
}

int RunAsPlayer(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (::geteuid() == 0) {
            const PlayerIds player = Player();
            // Supplementary groups and the group must be dropped while still root, since after
            // setuid the process could change neither. A failure exits with 125.
            if (::setgroups(0, nullptr) != 0 || ::setgid(player.gid) != 0 || ::setuid(player.uid) != 0) ::_exit(125);
        }
        // 126 is the result if the body throws.
        int result = 126;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);  // no exit handlers of the test process run twice
    }
    int status = 0;
    // The child is polled without blocking for up to one minute; if it is still running it is
    // killed, reaped, and -1 is returned.
    const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::minutes(1));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Binding to port 0 makes the system choose a free loopback port, which is read back and then
// released by closing the socket.
int FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True only if a connect to that loopback port succeeds at once.
bool PortAcceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Standard input comes from /dev/null, and standard output and error go to fresh temporary files
// that the destructor unlinks.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                           const std::map<std::string, std::string>& extraEnvironment) {
    char outPattern[] = "/tmp/launcher-child-out-XXXXXX";
    char errPattern[] = "/tmp/launcher-child-err-XXXXXX";
    const int outFd = ::mkstemp(outPattern);
    const int errFd = ::mkstemp(errPattern);
    outPath_ = outPattern;
    errPath_ = errPattern;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

    // An inherited variable is dropped when extraEnvironment names it; the new value is then
    // added, unless the value is "<unset>", which leaves the variable out entirely.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (!extraEnvironment.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : extraEnvironment)
        if (value != "<unset>") environment.push_back(name + "=" + value);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], so a bare program name such as "Xvfb" works.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    // A child never reaped is killed and waited for, so no zombie outlives the object.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::unlink(outPath_.c_str());
    ::unlink(errPath_.c_str());
}

bool ChildProcess::Running() {
    if (reaped_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // The first reap records the status and sets reaped_, after which waitpid is never called
    // again on a pid that may have been reused.
    if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Returns the exit result, or -1 if the child still runs at the timeout; it does not kill the
// child.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    WaitUntil([this] { return !Running(); }, timeout);
    return reaped_ ? status_ : -1;
}

void ChildProcess::Kill(int signal) {
    // Does nothing once the child has been reaped, so a reused pid is never signalled.
    if (!reaped_) ::kill(pid_, signal);
}

std::string ChildProcess::Stdout() const { return ReadFile(outPath_); }
std::string ChildProcess::Stderr() const { return ReadFile(errPath_); }

XvfbDisplay::XvfbDisplay() {
    // The server picks a free display number itself and writes it to the pipe once it accepts clients.
    // -noreset: by default the server starts again whenever its last client leaves, refusing connections
    // meanwhile - a program starting while a short-lived tool ends would find no display.
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
        int fds[2];
        if (::pipe(fds) != 0) break;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        auto server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
            "-noreset"});
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            // Polls in 200 ms steps until the 30 second deadline, reading one character at a time.
            if (::poll(&p, 1, 200) <= 0) continue;
            char c;
            // Stops at the newline that ends the display number, or at end of file or a read
            // error.
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        // The server counts only if it wrote a number and is still running; otherwise the
        // ChildProcess is dropped and its destructor kills it.
        if (!number.empty() && server->Running()) {
            server_ = std::move(server);
            name_ = ":" + number;
        }
    }
    if (!server_) throw std::runtime_error("no Xvfb display could be started");
}

XvfbDisplay::~XvfbDisplay() {
    if (!server_) return;
    // A terminated server removes its lock and socket; a killed one would leave them behind.
    server_->Kill(SIGTERM);
    // After 20 seconds without an exit the server is killed; the ChildProcess destructor then
    // reaps it.
    if (server_->Wait(std::chrono::seconds(20)) < 0) server_->Kill(SIGKILL);
}

}  // namespace testsupport
