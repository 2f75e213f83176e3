#include "app/LauncherFiles.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "base/LauncherLog.h"
#include "net/UpdateMessages.h"

namespace launcher {

namespace {

// How far the digest's file stream reads ahead of its 1024-byte blocks.
constexpr std::size_t kDigestReadAhead = 256 * 1024;

// The list path comes from the update server: anything that could end or split the request line
// is sent percent-encoded.
std::string EncodeRequestPath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

bool IsUsableHost(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F) return false;
    return true;
}

std::string WithoutWhiteSpace(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
    return kept;
}

// One HTTP GET of "/" + path; the whole response, headers included. result: 0, -1 (no connection) or -2
// (nothing usable came back).
struct HttpResponse {
    std::int8_t result = 0;
    std::string text;
};

HttpResponse HttpGet(const std::string& host, const std::string& port, const std::string& path, int timeoutSeconds) {
    if (!IsUsableHost(host)) return {-1, {}};
    boost::asio::ip::tcp::iostream stream;
    // One deadline for the whole exchange: a server that accepts and then stays silent, or trickles
    // bytes for ever, must not hold the update check.
    stream.expires_after(std::chrono::seconds(timeoutSeconds));
    stream.connect(host, port);
    if (!stream) {
        LOG_WARN("Launcher file list: no connection to {}:{} ({}).", host, port, stream.error().message());
        return {-1, {}};
    }

    // HTTP/1.0 with the connection closed after the reply: the body comes unchunked and ends at the close.
    stream << SCRAMBLED("GET /").view() << EncodeRequestPath(path) << SCRAMBLED(" HTTP/1.0\r\n").view()
           << SCRAMBLED("Host: ").view() << host << "\r\n"
           << SCRAMBLED("Connection: close\r\n").view() << "\r\n";
    stream.flush();

    HttpResponse response;
    std::array<char, 4096> block{};
    while (stream) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        response.text.append(block.data(), static_cast<std::size_t>(stream.gcount()));
        if (response.text.size() > kLauncherFileListLimit) {
            LOG_WARN("Launcher file list: the reply is larger than {} bytes.", kLauncherFileListLimit);
            return {-2, {}};
        }
    }
    if (stream.error() != boost::asio::error::eof) {
        // Timed out or broken off: a part of the list is no list.
        LOG_WARN("Launcher file list: the reply did not end ({}).", stream.error().message());
        return {-2, {}};
    }
    return response;
}

// What follows the headers; nothing when there is no end of headers.
std::optional<std::string_view> ResponseBody(std::string_view response) {
    const std::size_t end = response.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return response.substr(end + 4);
}

// The body of a "200" answer only: an error page is no signature.
std::string SignatureBody(std::string_view response) {
    const std::size_t space = response.find(' ');
    if (response.substr(0, 7) != "HTTP/1." || space == std::string_view::npos || response.substr(space + 1, 4) != "200 ")
        return {};
    return std::string(ResponseBody(response).value_or(std::string_view{}));
}

}  // namespace

LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath) {
    return FetchLauncherFileList(host, port, listPath, std::nullopt, kLauncherFileListTimeoutSeconds);
}

LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath,
                                       int timeoutSeconds) {
    return FetchLauncherFileList(host, port, listPath, std::nullopt, timeoutSeconds);
}

LauncherFileList FetchLauncherFileList(const std::string& host, const std::string& port, const std::string& listPath,
                                       const std::optional<PublicKey>& key, int timeoutSeconds) {
    const std::string name = LauncherFileListName(listPath);
    const HttpResponse list = HttpGet(host, port, name, timeoutSeconds);
    if (list.result != 0) return LauncherFileList{list.result, {}};
    if (!key) return SplitLauncherFileList(list.text);
    if (list.text.empty()) return LauncherFileList{-2, {}};

    // The headers are nobody's signature: only the body is checked, and only the body is read.
    const auto body = ResponseBody(list.text);
    const HttpResponse signature = HttpGet(host, port, SignatureFileName(name), timeoutSeconds);
    const std::string signatureText = signature.result == 0 ? SignatureBody(signature.text) : std::string();
    const SignatureCheck check =
        body ? VerifyTextSignature(*body, name, signatureText, *key) : SignatureCheck::kMalformed;
    if (check != SignatureCheck::kValid) {
        LOG_ERROR("Launcher file list {} refused: it is not signed with the update key ({}).", name,
                  static_cast<int>(check));
        return LauncherFileList{-4, {}};
    }
    LOG_INFO("Launcher file list {} verified.", name);
    return SplitLauncherFileBody(*body);
}

LauncherFileList SplitLauncherFileList(std::string_view response) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= response.size()) {
        const std::size_t bar = response.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? response.size() : bar;
        if (end > start) pieces.push_back(response.substr(start, end - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (pieces.empty()) return LauncherFileList{-2, {}};
    // The first piece is the status line and headers (and whatever came before the first bar).
    if (pieces.size() - 1 < 2) return LauncherFileList{-3, {}};

    LauncherFileList list;
    std::size_t i = 1;
    for (; i + 1 < pieces.size(); i += 2) {
        const std::string_view name = pieces[i];
        if (!net::IsSafeArchiveName(name)) {
            LOG_WARN("Launcher file list: {} lies outside the game folder; skipped.", std::string(name));
            continue;
        }
        list.entries.push_back(LauncherFileEntry{std::string(name), WithoutWhiteSpace(pieces[i + 1])});
    }
    // A name with no digest after it cannot be checked; a blank one is usually a line end.
    if (i < pieces.size() && !WithoutWhiteSpace(pieces[i]).empty())
        LOG_WARN("Launcher file list: {} has no digest; skipped.", std::string(pieces[i]));
    return list;
}

LauncherFileList SplitLauncherFileBody(std::string_view body) {
    // A real response always has a first piece (its headers, which hold no "|"); this one stands in for them.
    std::string response = "\r\n";
    response.append(body);
    return SplitLauncherFileList(response);
}

std::string FileMd5Hex(const std::string& path) {
    // The stream reads ahead in large pieces: a system call for every few 1024-byte blocks would cost
    // as much as digesting them. (Declared first, it outlives the stream.)
    std::vector<char> readAhead(kDigestReadAhead);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    std::setvbuf(file.get(), readAhead.data(), _IOFBF, readAhead.size());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};

    std::array<unsigned char, 1024> block{};
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), got) != 1) return {};
        if (got < block.size()) break;
    }
    // A read that fails half-way (a folder, an I/O error) gives no digest rather than a wrong one.
    if (std::ferror(file.get())) return {};

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    std::string hex;
    for (unsigned int k = 0; k < length; ++k) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", digest[k]);
        hex += two;
    }
    return hex;
}

std::optional<std::string> FirstMismatchingFile(const std::vector<LauncherFileEntry>& entries) {
    for (const auto& entry : entries)
        if (FileMd5Hex(entry.name) != entry.digest) return entry.name;
    return std::nullopt;
}

}  // namespace launcher
