#include "OperatorWorld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

namespace operatortest {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Replaces the one line that starts with `start` (the whole line), or fails.
std::string ReplaceLine(std::string text, const std::string& start, const std::string& line) {
    // The search includes the preceding newline, so only a match at the start of a line counts,
    // never one on the text's first line, and the first such line wins. For example, in
    // "a\nport=21\nb" with start "port=", at=1 and end=9, so the 7 characters "port=21" are
    // replaced. On a last line with no newline, end is npos and the replacement runs to the end of
    // the text.
    const auto at = text.find("\n" + start);
    if (at == std::string::npos) throw std::runtime_error("no line starting with " + start);
    const auto end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, line);
}

// Only the first occurrence is replaced. A missing one throws, so an example file that no longer
// holds the expected text fails the test instead of keeping its own value.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" to replace");
    return text.replace(at, from.size(), to);
}

}  // namespace

// Blocks until the child ends or the two-minute wait runs out. Its output is collected only after
// that wait.
Outcome Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            const std::string& workingDirectory) {
    testsupport::ChildProcess child(argv, workingDirectory, environment);
    Outcome outcome;
    outcome.status = child.Wait(std::chrono::minutes(2));
    outcome.out = child.Stdout();
    outcome.err = child.Stderr();
    return outcome;
}

// LAUNCHER_SOURCE_DIR is supplied at build time; the relative path is joined to it with a single
// "/".
std::string SourceFile(const std::string& relative) { return std::string(LAUNCHER_SOURCE_DIR) + "/" + relative; }

// The scratch folder is opened to mode 0755 so the FTP and web servers, running under their own
// users, can go through it to the roots they serve.
OperatorWorld::OperatorWorld() {
    ::chmod(dir_.path().c_str(), 0755);
    ftpRoot_ = dir_ / "srv/ftp";
    wwwRoot_ = dir_ / "srv/www/ardenhold";
    config_ = dir_ / "etc/update-server.ini";
    for (const auto& folder : {ftpRoot_, wwwRoot_, dir_ / "etc", dir_ / "run"}) fs::create_directories(folder);
}

// Signal 15 goes to each server that was started, update server first, and each gets up to ten
// seconds to end. Servers never started stay null and are skipped.
OperatorWorld::~OperatorWorld() {
    for (auto* process : {updateServer_.get(), webServer_.get(), ftpServer_.get()}) {
        if (!process) continue;
        process->Kill(15);
        process->Wait(std::chrono::seconds(10));
    }
}

void OperatorWorld::StartFtp() {
    // Only root may let vsftpd change users and confine sessions; see the appended option below.
    const bool confined = ::geteuid() == 0;
    // secure_chroot_dir must name a folder that exists, so a private empty one is made for this
    // run.
    fs::create_directories(dir_ / "run/empty");
    // Up to five attempts, each on a fresh port, because a port reported free can be taken before
    // vsftpd binds it.
    for (int attempt = 0; attempt < 5 && !ftpServer_; ++attempt) {
        const int port = testsupport::FreeTcpPort();
        std::string conf = ReadFile(SourceFile("docs/examples/vsftpd.conf"));
        conf = ReplaceLine(conf, "listen_port=", "listen_port=" + std::to_string(port));
        conf = ReplaceLine(conf, "anon_root=", "anon_root=" + ftpRoot_);
        conf = ReplaceLine(conf, "xferlog_enable=", "xferlog_enable=NO");
        conf = ReplaceLine(conf, "secure_chroot_dir=", "secure_chroot_dir=" + dir_ / "run/empty");
        // These appended lines keep vsftpd on loopback only and in the foreground, so the child
        // stays the process being watched.
        conf += "listen_address=127.0.0.1\nbackground=NO\n";
        // Started by anyone but root it can neither change users nor lock sessions in (see FtpTestPeers).
        if (!confined) conf += "run_as_launching_user=YES\n";
        WriteFile(dir_ / "run/vsftpd.conf", conf);
        auto process = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/sbin/vsftpd", dir_ / "run/vsftpd.conf"});
        // The wait ends early if vsftpd exits. Checking Running() again tells a dead server apart
        // from one whose port accepts connections.
        if (testsupport::WaitUntil([&] { return !process->Running() || testsupport::PortAcceptsConnections(port); },
                                   kWait) &&
            process->Running()) {
            // The port is kept only together with a running process, which also ends the retry
            // loop.
            ftpPort_ = port;
            ftpServer_ = std::move(process);
        }
    }
    if (!ftpServer_) throw std::runtime_error("vsftpd did not start with the guide's configuration");
}

void OperatorWorld::StartWeb() {
    // All of nginx's pid file, logs and temporary folders go under this run folder, so nothing
    // under the system's paths is written.
    const std::string run = dir_ / "run/nginx";
    fs::create_directories(run + "/temp");
    for (int attempt = 0; attempt < 5 && !webServer_; ++attempt) {
        const int port = testsupport::FreeTcpPort();
        std::string site = ReadFile(SourceFile("docs/examples/nginx-ardenhold.conf"));
        // Replace throws if the site file no longer holds these exact directives.
        site = Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
        site = Replace(site, "root /srv/www/ardenhold;", "root " + wwwRoot_ + ";");
        WriteFile(run + "/site.conf", site);
        // The frame Debian's /etc/nginx/nginx.conf gives a site, with this run's own files.
        WriteFile(run + "/nginx.conf",
                  "pid " + run + "/nginx.pid;\n"
                  "error_log " + run + "/error.log;\n"
                  "events {}\n"
                  "http {\n"
                  "  include /etc/nginx/mime.types;\n"
                  "  default_type application/octet-stream;\n"
                  "  access_log " + run + "/access.log;\n"
                  "  client_body_temp_path " + run + "/temp/body;\n"
                  "  proxy_temp_path " + run + "/temp/proxy;\n"
                  "  fastcgi_temp_path " + run + "/temp/fastcgi;\n"
                  "  uwsgi_temp_path " + run + "/temp/uwsgi;\n"
                  "  scgi_temp_path " + run + "/temp/scgi;\n"
                  "  include " + run + "/site.conf;\n"
                  "}\n");
        // -p and -c point nginx at this run's prefix and frame. -e moves the start-up error log as
        // well. "daemon off;" keeps the child in the foreground.
        auto process = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
            "/usr/sbin/nginx", "-p", run, "-c", run + "/nginx.conf", "-e", run + "/error.log", "-g", "daemon off;"});
        // The same check as for vsftpd: the attempt counts only if nginx is still running once its
        // port answers.
        if (testsupport::WaitUntil([&] { return !process->Running() || testsupport::PortAcceptsConnections(port); },
                                   kWait) &&
            process->Running()) {
            webPort_ = port;
            webServer_ = std::move(process);
        }
    }
    if (!webServer_) throw std::runtime_error("nginx did not start with the guide's site");
}

void OperatorWorld::WriteConfig(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string text = ReadFile(SourceFile("tools/updateserver/sample.ini"));
    // Port=0 lets the update server take any free port. StartUpdateServer reads the one it got
    // from its output.
    text = Replace(text, "Port=15100", "Port=0");
    text = Replace(text, "CheckServer=127.0.0.1:8080", "CheckServer=" + web());
    text = Replace(text, "LauncherFtpServer=127.0.0.1:2121", "LauncherFtpServer=" + ftp());
    text = Replace(text, "FtpServer=127.0.0.1:2121", "FtpServer=" + ftp());
    // Each change is applied in the given order to the text already substituted above, so its
    // search text must match that result.
    for (const auto& [from, to] : changes) text = Replace(text, from, to);
    WriteFile(config_, text);
}

void OperatorWorld::StartUpdateServer() {
    // The update server runs with the scratch folder as its working directory.
    updateServer_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{UPDATE_SERVER_EXE, config_}, dir_.path());
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    if (!testsupport::WaitUntil(
            [&] {
                // The output gathered so far is read again on each poll until the line appears.
                const std::string out = updateServer_->Stdout();
                std::smatch match;
                if (!std::regex_search(out, match, listening)) return false;
                // The captured digits are kept as text; updateServer() joins them to the address
                // as they stand.
                updatePort_ = match[1];
                return true;
            },
            kWait))
        throw std::runtime_error("the update server did not start: " + updateServer_->Stderr());
}

void OperatorWorld::PrepareReleases() {
    // Each version adds a readme, a resource in a new folder and a file two folders down.
    const std::string trees = dir_ / "trees";
    // Version 1534 starts with only a readme and an empty UI folder.
    fs::create_directories(trees + "/game-1534/UI");
    WriteFile(trees + "/game-1534/Readme.txt", "1534\n");
    for (int version = 1535; version <= 1537; ++version) {
        const std::string tree = trees + "/game-" + std::to_string(version);
        // Each tree starts as a full copy of the one before it, so later versions keep every
        // earlier file.
        fs::copy(trees + "/game-" + std::to_string(version - 1), tree, fs::copy_options::recursive);
        WriteFile(tree + "/Readme.txt", std::to_string(version) + "\n");
        fs::create_directories(tree + "/Maps/Zone" + std::to_string(version));
        // The filler letter follows the version: 1535 % 26 is 1, giving 'b', then 'c' for 1536 and
        // 'd' for 1537. So each terrain file is 5000 bytes with its own content.
        WriteFile(tree + "/Maps/Zone" + std::to_string(version) + "/terrain.dat", std::string(5000, 'a' + version % 26));
    }
    const std::string files = dir_ / "launcher-files";
    fs::create_directories(files + "/Tools");
    WriteFile(files + "/Launcher.exe", "new launcher\n");
    WriteFile(files + "/Tools/Helper.dll", "helper\n");

    // keygen writes the private key to the --key path and prints the public key. Its printed
    // output is saved next to the key as publisher.key.pub.
    const Outcome key = RunServerTool({"zentrel-publish", "keygen", "--key", dir_ / "publisher.key"});
    if (key.status != 0) throw std::runtime_error("keygen: " + key.err);
    WriteFile(dir_ / "publisher.key.pub", key.out);
    fs::create_directories(ftpRoot_ + "/patches");
    // Only 1535 and 1536 are published, each as a patch from the tree before it into the FTP
    // patches folder. The 1537 tree is left for the tests to publish.
    for (int version = 1535; version <= 1536; ++version) {
        const Outcome made = RunServerTool({"zentrel-publish", "patch", "--key", dir_ / "publisher.key",
                                            trees + "/game-" + std::to_string(version - 1),
                                            trees + "/game-" + std::to_string(version), std::to_string(version),
                                            ftpRoot_ + "/patches"});
        if (made.status != 0) throw std::runtime_error("patch: " + made.err);
    }
    WriteFile(wwwRoot_ + "/board.html", ReadFile(SourceFile("docs/examples/board.html")));
}

// Reads the file PrepareReleases writes, so it only works after that call. Only the first 64
// characters are kept.
std::string OperatorWorld::publicKey() const { return ReadFile(dir_ / "publisher.key.pub").substr(0, 64); }

std::map<std::string, std::string> OperatorWorld::ScriptEnvironment() const {
    // The build folders of both tools come before the inherited PATH, so scripts that call the
    // tools by name get this build's.
    const std::string path = fs::path(UPDATE_SERVER_EXE).parent_path().string() + ":" +
                             fs::path(PUBLISH_EXE).parent_path().string() + ":" + ::getenv("PATH");
    // RELOAD is a shell command for the scripts to run. When no update server was started it is
    // "true", so a script's reload step does nothing.
    return {{"PATH", path},
            {"HOME", dir_.path()},
            {"KEY", dir_ / "publisher.key"},
            {"GAME_TREES", dir_ / "trees"},
            {"LAUNCHER_FILES", dir_ / "launcher-files"},
            {"FTP_ROOT", ftpRoot_},
            {"WWW_ROOT", wwwRoot_},
            {"CONFIG", config_},
            {"FTP", ftp()},
            {"WEB", web()},
            {"SERVER", updateServer()},
            {"RELOAD", updateServer_ ? "kill -HUP " + std::to_string(updateServer_->pid()) : "true"}};
}

Outcome OperatorWorld::RunServerTool(std::vector<std::string> arguments) const {
    // Only the first argument is mapped, and only for the two tool names; any other program is
    // passed through as given.
    if (arguments.at(0) == "zentrel-update-server") arguments[0] = UPDATE_SERVER_EXE;
    if (arguments.at(0) == "zentrel-publish") arguments[0] = PUBLISH_EXE;
    return Run(arguments, ScriptEnvironment(), dir_.path());
}

Outcome OperatorWorld::RunScript(const std::string& script, const std::vector<std::string>& arguments) const {
    // The script is read from the repository's docs/examples and run by /bin/sh, with the world's
    // folder as its working directory.
    std::vector<std::string> argv{"/bin/sh", SourceFile("docs/examples/" + script)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, ScriptEnvironment(), dir_.path());
}

std::string HttpGet(int port, const std::string& target) {
    // A failed socket or connect leaves the response empty. The descriptor is closed either way.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 makes the server close the connection after its answer, which is how the
        // receive loop below ends.
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL keeps a server that has already closed from raising SIGPIPE in the test
        // process. A short send skips reading and returns nothing.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            // With a ten-second receive timeout, a server that stalls makes recv fail and ends the
            // loop. What arrived up to then is returned.
            timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char block[4096];
            for (ssize_t got; (got = ::recv(fd, block, sizeof block, 0)) > 0;) response.append(block, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return response;
}

}  // namespace operatortest
