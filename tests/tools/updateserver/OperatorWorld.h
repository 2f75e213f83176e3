// The operator's world as the guide sets it up, on 127.0.0.1 with ports the test chooses: vsftpd and
// nginx started from the guide's own example files, the update server from a configuration, and the
// guide's scripts run as an operator runs them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace operatortest {

inline constexpr auto kWait = std::chrono::seconds(20);

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (two minutes at most) with the extra environment.
Outcome Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
            const std::string& workingDirectory = "");

// A file of the repository.
std::string SourceFile(const std::string& relative);

// The guide's folders (FTP root, web root, game trees, the configuration) under one scratch folder
// that others may read (the FTP and web servers serve from it under their own users).
class OperatorWorld {
public:
    OperatorWorld();
    ~OperatorWorld();

    // Starts vsftpd with docs/examples/vsftpd.conf, only its port, served folder and listen address
    // replaced (and what a test run needs: foreground, a log and a chroot folder of its own).
    void StartFtp();
    // Starts nginx with docs/examples/nginx-ardenhold.conf as the only site, its port and root replaced.
    void StartWeb();
    // Writes the update server's configuration: the sample with Port=0 and the FTP and web addresses
    // of this world; then `changes` (pairs of text to find and its replacement) applied in order.
    void WriteConfig(const std::vector<std::pair<std::string, std::string>>& changes = {});
    // Starts the update server on config() and waits for its "listening on" line.
    void StartUpdateServer();
    // Game trees game-1534 to game-1537, the launcher's files, and the archives of 1535 and 1536
    // published as before the release the tests make.
    void PrepareReleases();

    // A program with the arguments (zentrel-update-server and zentrel-publish are this build's); the
    // environment of the guide's scripts (see ScriptEnvironment) applies.
    Outcome RunServerTool(std::vector<std::string> arguments) const;
    Outcome RunScript(const std::string& script, const std::vector<std::string>& arguments) const;
    // The variables the guide's scripts read, pointing into this world, and PATH with the tools.
    std::map<std::string, std::string> ScriptEnvironment() const;

    std::string ftp() const { return "127.0.0.1:" + std::to_string(ftpPort_); }
    std::string web() const { return "127.0.0.1:" + std::to_string(webPort_); }
    std::string updateServer() const { return "127.0.0.1:" + updatePort_; }
    std::string publicKey() const;
    const std::string& config() const { return config_; }
    const std::string& ftpRoot() const { return ftpRoot_; }
    const std::string& wwwRoot() const { return wwwRoot_; }
    testsupport::ChildProcess& server() { return *updateServer_; }
    std::string Path(const std::string& relative) const { return dir_ / relative; }

private:
    testsupport::TempDir dir_;
    std::string ftpRoot_;
    std::string wwwRoot_;
    std::string config_;
    int ftpPort_ = 0;
    int webPort_ = 0;
    std::string updatePort_;
    std::unique_ptr<testsupport::ChildProcess> ftpServer_;
    std::unique_ptr<testsupport::ChildProcess> webServer_;
    std::unique_ptr<testsupport::ChildProcess> updateServer_;
};

// One HTTP/1.0 GET of `target` (sent as it stands) from 127.0.0.1:port; the whole response.
std::string HttpGet(int port, const std::string& target);

}  // namespace operatortest
