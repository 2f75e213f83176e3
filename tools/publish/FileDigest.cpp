/*
 * Computes a file's MD5 by streaming it through an OpenSSL digest context in 64 KiB blocks, then
 * writes the digest in upper-case hexadecimal. Failing to open, read or digest the file gives
 * nothing rather than a partial value.
 */
#include "FileDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

namespace publish {

std::optional<std::string> FileMd5UpperHex(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    char block[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A read cut short by a signal is retried, not taken as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte becomes two digits, high half first: 0xA7 gives "A7", so MD5's 16 bytes give 32
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 15]);
    }
    return text;
}

}  // namespace publish
