/*
 * Starts the real servers as child processes and learns each one's port. Python servers write the
 * port to a file in their own work folder. vsftpd gets a port picked here and probed until it
 * accepts connections. The update server is given port 0 and its printed address is parsed. Every
 * destructor runs Stop, which wakes a paused server, asks it to end and kills it if it lingers.
 * MakeZip stages the files in a temporary folder and runs zip there; KillProcessTree walks /proc.
 */
#include "WorkflowServers.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace workflowtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bound on waiting for any server to report its port.
constexpr auto kStartWait = 30s;

// Starts a server that writes its port to `portFile`; returns the port.
int StartWithPortFile(std::unique_ptr<testsupport::ChildProcess>& process, const std::vector<std::string>& argv,
                      const std::string& portFile) {
    process = std::make_unique<testsupport::ChildProcess>(argv);
    // The wait also ends if the process exits. The port file is checked again after, because an
    // exited server may never have written it. argv[1] names the script, since argv[0] is the
    // Python interpreter.
    const bool started = testsupport::WaitUntil(
        [&] { return testsupport::FileExists(portFile) || !process->Running(); }, kStartWait);
    if (!started || !testsupport::FileExists(portFile))
        throw std::runtime_error("server did not start: " + argv[1] + ": " + process->Stderr());
    return std::stoi(testsupport::ReadFile(portFile));
}

// An empty pointer is ignored. A negative result from Wait is taken as still running, and only
// then is SIGKILL sent, followed by one more wait.
void Stop(std::unique_ptr<testsupport::ChildProcess>& process) {
    if (!process) return;
    process->Kill(SIGCONT);  // a paused server must be able to hear the request to end
    process->Kill(SIGTERM);
    if (process->Wait(10s) < 0) process->Kill(SIGKILL);
    process->Wait(10s);
}

}  // namespace

PatchFtpServer::PatchFtpServer(const std::string& root, long bytesPerSecond)
    : PatchFtpServer(root, PatchFtpOptions{bytesPerSecond}) {}

PatchFtpServer::PatchFtpServer(const std::string& root, const PatchFtpOptions& options) {
    std::vector<std::string> argv{TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/ftp/ftp_test_server.py", root,
                                  work_ / "port"};
    // Options are passed to the script only when set.
    if (options.bytesPerSecond > 0) argv.insert(argv.end(), {"--rate", std::to_string(options.bytesPerSecond)});
    if (options.vanishAfterTransfer) argv.push_back("--vanish-after-transfer");
    if (options.refuseRestAtEnd) argv.push_back("--refuse-rest-at-end");
    port_ = StartWithPortFile(process_, argv, work_ / "port");
}

PatchFtpServer::~PatchFtpServer() { Stop(process_); }

// SIGSTOP freezes the server with its connections open; Resume sends SIGCONT. Kill waits, so the
// process is gone on return.
void PatchFtpServer::Pause() { process_->Kill(SIGSTOP); }
void PatchFtpServer::Resume() { process_->Kill(SIGCONT); }
void PatchFtpServer::Kill() {
    process_->Kill(SIGKILL);
    process_->Wait(10s);
}

VsftpdServer::VsftpdServer(const std::string& root, long bytesPerSecond) {
    fs::create_directories(work_ / "empty");
    // The port is chosen here, so another program may take it first: try a few.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = testsupport::FreeTcpPort();
        std::ostringstream config;
        config << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
               << "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
               << "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
               << "anon_root=" << root << "\nsecure_chroot_dir=" << (work_ / "empty")
               << "\npasv_enable=YES\npasv_address=127.0.0.1\nxferlog_enable=NO\nvsftpd_log_file="
               << (work_ / "vsftpd.log") << "\n";
        if (bytesPerSecond > 0) config << "anon_max_rate=" << bytesPerSecond << "\n";
        testsupport::WriteFile(work_ / "vsftpd.conf", config.str());
        process_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/sbin/vsftpd", work_ / "vsftpd.conf"});
        if (testsupport::WaitUntil(
                [&] { return testsupport::PortAcceptsConnections(port) || !process_->Running(); }, kStartWait) &&
            process_->Running())
            port_ = port;
        else
            Stop(process_);
    }
    // Still 0 after five attempts.
    if (port_ == 0) throw std::runtime_error("vsftpd did not start");
}

VsftpdServer::~VsftpdServer() { Stop(process_); }

void VsftpdServer::Kill() {
    // vsftpd forks a process per session, so killing only the listener would leave transfers
    // running.
    KillProcessTree(process_->pid());
    process_->Wait(10s);
}

void KillProcessTree(int pid) {
    // Children first found, then killed parent first, so that none is left to start another.
    std::vector<int> tree{pid};
    // tree grows while it is walked, and each /proc scan appends the children of tree[next]. For
    // pid 100 with child 101, which has child 102, scans append 101, then 102, then nothing, and
    // the loop ends with three pids.
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Only all-digit names under /proc are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...: the name in parentheses may hold blanks.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent == tree[next]) tree.push_back(std::stoi(name));
        }
    }
    // A process that ended during the scan simply fails to receive the signal.
    for (int each : tree) ::kill(each, SIGKILL);
}

ListWebServer::ListWebServer(const std::string& root, bool closeAtOnce) {
    std::vector<std::string> argv{TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/app/list_web_server.py", root,
                                  work_ / "port"};
    if (closeAtOnce) argv.push_back("--close-at-once");
    port_ = StartWithPortFile(process_, argv, work_ / "port");
}

ListWebServer::~ListWebServer() { Stop(process_); }

ScriptedUpdatePeer::ScriptedUpdatePeer(const std::string& mode) {
    port_ = StartWithPortFile(process_,
                              {TEST_PYTHON, LAUNCHER_SOURCE_DIR "/tests/app/update_peer.py", mode, work_ / "port"},
                              work_ / "port");
}

ScriptedUpdatePeer::~ScriptedUpdatePeer() { Stop(process_); }

// Port=0 lets the system choose a port, which is then read from the "listening on" line in
// standard output. std::map writes the archives in ascending version order.
UpdateServer::UpdateServer(const UpdateServerSettings& settings) {
    std::ostringstream config;
    config << "[Listen]\nAddress=127.0.0.1\nPort=0\n[Protocol]\nKey=5AC31E\n[Client]\nVersion=" << settings.version
           << "\nCheckServer=" << settings.checkServer << "\nListPath=" << settings.listPath
           << "\nLauncherFtpServer=" << settings.launcherFtpServer << "\n[Patches]\nFtpServer="
           << settings.patchFtpServer << "\nFolder=" << settings.folder << "\n[Archives]\n";
    for (const auto& [version, name] : settings.archives) config << version << "=" << name << "\n";
    testsupport::WriteFile(work_ / "server.ini", config.str());
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{UPDATE_SERVER_EXE, work_ / "server.ini"}, work_.path());
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    std::string out;
    testsupport::WaitUntil(
        [&] {
            out = process_->Stdout();
            return std::regex_search(out, match, listening) || !process_->Running();
        },
        kStartWait);
    // The search runs once more on the last captured output, because the wait may have ended when
    // the process exited rather than on a match.
    if (!std::regex_search(out, match, listening))
        throw std::runtime_error("update server did not start: " + out + process_->Stderr());
    port_ = std::stoi(match[1]);
}

UpdateServer::~UpdateServer() { Stop(process_); }

void PutFile(const std::string& path, const std::string& bytes) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent, and nothing is created for it.
    if (!parent.empty()) fs::create_directories(parent);
    testsupport::WriteFile(path, bytes);
}

void MakeZip(const std::string& archivePath, const std::map<std::string, std::string>& files) {
    testsupport::TempDir stage;
    // Entries in name order, each folder's own entry before what it holds.
    std::set<std::string> names;
    for (const auto& [name, content] : files) {
        PutFile(stage / name, content);
        for (fs::path folder = fs::path(name).parent_path(); !folder.empty(); folder = folder.parent_path())
            names.insert(folder.string());
        names.insert(name);
    }
    std::error_code ignored;
    // Any earlier archive is removed first, since zip would otherwise update it. The error code
    // keeps a missing file from throwing.
    fs::remove(archivePath, ignored);
    fs::create_directories(fs::path(archivePath).parent_path());
    std::vector<std::string> argv{"zip", "-q", archivePath};
    argv.insert(argv.end(), names.begin(), names.end());
    // Running in the stage folder stores the relative names. A nonzero status or timeout throws
    // with zip's standard error.
    testsupport::ChildProcess zip(argv, stage.path());
    if (zip.Wait(60s) != 0) throw std::runtime_error("zip failed: " + zip.Stderr());
}

}  // namespace workflowtest
