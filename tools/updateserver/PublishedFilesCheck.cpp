/*
 * Looks on the FTP and web servers for what the update configuration tells launchers to fetch, and
 * returns one text line per problem. FtpFolder opens one anonymous session in a folder. Each
 * failure to connect, log on or change folder becomes a problem and leaves the FtpFolder unusable.
 * Has and ProbeDownload add their own lines to the same shared list. The patch folder is checked
 * for the configured archives, the launcher-file list is fetched over HTTP, and the archives of
 * the files it lists are then looked for in the FTP folder named by the list path.
 */
#include "PublishedFilesCheck.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/LauncherFileCheck.h"
#include "app/LauncherFiles.h"
#include "ftp/BlockingSocket.h"
#include "ftp/FTPClient.h"
#include "ftp/TextConversion.h"
#include "net/UpdateMessages.h"

namespace updateserver {

namespace {

using Problems = std::vector<std::string>;

// The launchers' anonymous logon; the password is the launcher's default.
constexpr const wchar_t* kAnonymousPassword = L"player@zentrel.com";

std::string FtpUrl(const std::string& server, const std::string& path) { return "ftp://" + server + "/" + path; }

// Stops a download after its first bytes: they prove that a data connection (the passive ports)
// gets through, without fetching a whole archive.
class FirstBytes : public nsFTP::CFTPClient::CNotification {
public:
    explicit FirstBytes(nsFTP::CFTPClient& client) : client_(client) {}
    // Abort is requested on the first non-empty block only, so the transfer stops without fetching
    // the whole file.
    void OnDataReceived(const nsFTP::CFTPClient::TByteVector&, std::int32_t count) override {
        if (count > 0 && !received_) {
            received_ = true;
            client_.Abort();
        }
    }
    void OnClientError(const std::wstring& text, const std::wstring&, std::uint32_t) override {
        // Only the last error text is kept; it is appended to the probe's problem line.
        lastError_ = nsFTP::Narrow(text);
    }
    bool received() const { return received_; }
    const std::string& lastError() const { return lastError_; }

private:
    nsFTP::CFTPClient& client_;
    bool received_ = false;
    std::string lastError_;
};

// A scratch folder for the probe download, removed with what is in it.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/zentrel-check-XXXXXX";
        // If mkdtemp fails, the path stays empty, and ProbeDownload then skips the probe without
        // adding a problem line.
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One anonymous FTP session in one folder, as a launcher has it.
class FtpFolder {
public:
    FtpFolder(const std::string& server, const std::string& folder, const std::string& entry, unsigned timeoutSeconds,
              Problems& problems)
        : server_(server), folder_(folder), problems_(problems) {
        const auto pieces = net::SplitAtColon(server);
        if (pieces.empty()) {
            problems_.push_back("FTP server \"" + server + "\" is not host[:port]");
            return;
        }
        // Without a port, FTP's default 21 is used; "host:2121" gives 2121 by way of PortFromText.
        const std::uint16_t port = pieces.size() > 1 ? net::PortFromText(pieces[1]) : 21;
        client_ = std::make_unique<nsFTP::CFTPClient>(nsSocket::MakeBlockingSocket(), timeoutSeconds);
        const nsFTP::CLoginParams logon(nsFTP::Widen(pieces[0]), port, L"anonymous", kAnonymousPassword, L"");
        const bool loggedIn = client_->Login(logon);
        // Connection is judged apart from the logon result, so an unreachable server and a refused
        // logon give different problem lines.
        if (!client_->IsConnected()) {
            problems_.push_back(FtpUrl(server, "") + ": no connection to the FTP server");
            // Each failure path drops the client, and that is how usable() tells callers to skip
            // this folder.
            client_.reset();
            return;
        }
        if (!loggedIn) {
            problems_.push_back(FtpUrl(server, "") + ": anonymous logon refused (launchers log in as \"anonymous\")");
            client_->Logout();
            client_.reset();
            return;
        }
        if (client_->ChangeDirectory(nsFTP::Widen(folder)) != 0) {
            problems_.push_back(entry + "=" + folder + ": no such folder on " + FtpUrl(server, "") +
                                " (taken relative to the anonymous login folder)");
            client_->Logout();
            client_.reset();
            return;
        }
        client_->SetTransferType(nsFTP::CTransferType(), 0);  // some servers answer SIZE in image type only
    }
    ~FtpFolder() {
        if (client_) client_->Logout();
    }

    bool usable() const { return client_ != nullptr; }

    // True when the file is there; a problem line names `what` otherwise.
    bool Has(const std::string& name, const std::string& what) {
        std::int32_t size = 0;
        // A GetFileSize answer of 0 counts as the file being present; any other answer, or no
        // client, is reported as missing.
        if (client_ && client_->GetFileSize(nsFTP::Widen(name), size) == 0) return true;
        problems_.push_back(what + ": " + FtpUrl(server_, folder_ + "/" + name) + " is missing");
        return false;
    }

    // Starts the download of `name` and stops it after its first bytes.
    void ProbeDownload(const std::string& name) {
        ScratchFolder scratch;
        if (!client_ || scratch.path().empty()) return;
        FirstBytes observer(*client_);
        client_->AttachObserver(&observer);
        client_->SetResumeMode(false);
        client_->DownloadFile(nsFTP::Widen(name), nsFTP::Widen(scratch.path() + "/probe"));
        // The observer lives on this function's stack, so it is detached before the function
        // returns.
        client_->DetachObserver(&observer);
        // Receiving no first bytes, whatever the cause, is reported as a download that did not
        // start, with the last client error when there is one.
        if (!observer.received())
            problems_.push_back(FtpUrl(server_, folder_ + "/" + name) +
                                ": the download did not start (passive data connection refused or blocked?" +
                                (observer.lastError().empty() ? std::string() : " " + observer.lastError()) + ")");
    }

private:
    std::string server_;
    std::string folder_;
    Problems& problems_;
    std::unique_ptr<nsFTP::CFTPClient> client_;
};

void CheckPatchArchives(const UpdateServerConfig& config, const PublishedServers& servers, Problems& problems) {
    FtpFolder folder(servers.ftp, config.patchFolder, "Patches.Folder", servers.timeoutSeconds, problems);
    if (!folder.usable()) return;
    // Only the first archive found is downloaded from, since one probe is enough to test the
    // passive data connection.
    bool probed = false;
    for (const auto& [version, archive] : config.archives) {
        const std::string entry = "Archives." + std::to_string(version);
        if (folder.Has(archive, entry) && !probed) {
            folder.ProbeDownload(archive);
            probed = true;
        }
        // Signatures are looked for even when the archive itself is missing.
        if (servers.publicKey) folder.Has(launcher::SignatureFileName(archive), entry + " signature");
    }
}

void CheckLauncherFiles(const UpdateServerConfig& config, const PublishedServers& servers, Problems& problems) {
    const auto pieces = net::SplitAtColon(servers.web);
    // Exactly host and port are required: "host:8080" splits into two pieces, while a bare host
    // gives one and is refused.
    if (pieces.size() != 2) {
        problems.push_back("web server \"" + servers.web + "\" is not host:port");
        return;
    }
    const std::string url = "http://" + servers.web + "/" + launcher::LauncherFileListName(config.listPath);
    // First as a launcher without a key reads it, so that a list not served at all is told apart from
    // one that is not signed.
    auto list = launcher::FetchLauncherFileList(pieces[0], pieces[1], config.listPath, std::nullopt,
                                                static_cast<int>(servers.timeoutSeconds));
    // The keyed fetch runs only after the unkeyed one succeeded, so a failure it adds can be put
    // down to the signature.
    if (list.result == 0 && servers.publicKey)
        list = launcher::FetchLauncherFileList(pieces[0], pieces[1], config.listPath, servers.publicKey,
                                               static_cast<int>(servers.timeoutSeconds));
    switch (list.result) {
        case 0:
            break;
        case -1:
            problems.push_back("Client.CheckServer: no connection to the web server at " + servers.web);
            return;
        case -2:
            problems.push_back("Client.ListPath: " + url + " gave an empty or unfinished answer");
            return;
        case -3:
            problems.push_back("Client.ListPath: " + url + " is not a launcher-file list (no |NAME|MD5 pairs; "
                               "is it served at all?)");
            return;
        default:
            problems.push_back("Client.ListPath: " + url + " is not signed with the given key (" +
                               launcher::SignatureFileName(url) + " missing or made with another key)");
            return;
    }
    // Without an FTP server, the listed files' archives cannot be looked for, so the check ends
    // with the list.
    if (servers.ftp.empty()) return;
    // Every listed file may be the one a launcher finds out of date; its archive must be there.
    FtpFolder folder(servers.ftp, config.listPath, "Client.ListPath", servers.timeoutSeconds, problems);
    if (!folder.usable()) return;
    for (const auto& entry : list.entries) {
        const std::string archive = launcher::LauncherArchiveName(entry.name);
        const std::string what = "launcher file " + entry.name;
        // A missing archive already gives its own line, so its signature is looked for only when
        // the archive is there and a key is given.
        if (folder.Has(archive, what) && servers.publicKey)
            folder.Has(launcher::SignatureFileName(archive), what + " signature");
    }
}

}  // namespace

std::vector<std::string> CheckPublishedFiles(const UpdateServerConfig& config, const PublishedServers& servers) {
    Problems problems;
    // Each side runs only when its server is named, and both add to the same list.
    if (!servers.ftp.empty()) CheckPatchArchives(config, servers, problems);
    if (!servers.web.empty()) CheckLauncherFiles(config, servers, problems);
    return problems;
}

}  // namespace updateserver
