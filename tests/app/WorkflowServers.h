// The real servers of an update run, on 127.0.0.1 and each stopped with its object: the operator's update server,
// an FTP server (pyftpdlib or vsftpd) with the patch and launcher archives, and a web server with the
// launcher-file list; plus ZIP archives made with Info-ZIP's zip.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace workflowtest {

// How the FTP server below serves: at a limited pace, and misbehaving on cue.
struct PatchFtpOptions {
    long bytesPerSecond = 0;           // > 0: downloads are sent no faster
    bool vanishAfterTransfer = false;  // the server ends right after a download's last byte, before its 226
    bool refuseRestAtEnd = false;      // a restart at the end of a file is refused (554)
};

// pyftpdlib, anonymous and read-only over `root`; with bytesPerSecond > 0 downloads are sent no faster.
class PatchFtpServer {
public:
    explicit PatchFtpServer(const std::string& root, long bytesPerSecond = 0);
    PatchFtpServer(const std::string& root, const PatchFtpOptions& options);
    ~PatchFtpServer();
    int port() const { return port_; }
    // The server's process: paused it stays silent, killed it is gone.
    void Pause();
    void Resume();
    void Kill();

private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// vsftpd, anonymous and read-only over `root`; downloads limited to bytesPerSecond when above 0.
class VsftpdServer {
public:
    explicit VsftpdServer(const std::string& root, long bytesPerSecond = 0);
    ~VsftpdServer();
    int port() const { return port_; }
    // Kills the server with the session processes it forked: every transfer breaks off at once.
    void Kill();

private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// Python's HTTP server over `root`; with closeAtOnce every connection is closed unanswered.
class ListWebServer {
public:
    explicit ListWebServer(const std::string& root, bool closeAtOnce = false);
    ~ListWebServer();
    int port() const { return port_; }

private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// An update server that misbehaves on cue (tests/app/update_peer.py): "mid-frame", "garbage", "bad-body",
// "silent" or "half-frame".
class ScriptedUpdatePeer {
public:
    explicit ScriptedUpdatePeer(const std::string& mode);
    ~ScriptedUpdatePeer();
    int port() const { return port_; }

private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

struct UpdateServerSettings {
    int version = 1536;
    std::string checkServer;        // host:port of the web server
    std::string listPath = "launcher";
    std::string launcherFtpServer;  // host[:port]
    std::string patchFtpServer;     // host[:port]
    std::string folder = "patches";
    std::map<int, std::string> archives;  // version -> archive that brings it
};

// The operator's update server (zentrel-update-server) on a port of the system's choosing.
class UpdateServer {
public:
    explicit UpdateServer(const UpdateServerSettings& settings);
    ~UpdateServer();
    int port() const { return port_; }
    std::string Output() const { return process_->Stdout(); }

private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// A ZIP archive made by Info-ZIP's zip from the files given (relative name -> content), entries in name order
// with the entries of their folders.
void MakeZip(const std::string& archivePath, const std::map<std::string, std::string>& files);

// Kills a process and every process it started (found through /proc) with SIGKILL.
void KillProcessTree(int pid);

// Writes a file, making its folders.
void PutFile(const std::string& path, const std::string& bytes);

}  // namespace workflowtest
