/*
 * Makes and checks publisher signatures. Keys and signatures travel as hexadecimal text, and
 * signatures carry a tag at the start of their line. SignedMessage holds one running Ed25519ph
 * state, fed the name, a NUL byte, then the content. It is finalised once, by Verify or by Sign.
 * Verification runs CheckInputs first, so an empty, malformed or unusable signature is refused
 * before any file is opened; Conclude then finalises the state and logs the outcome. SigningKey
 * rebuilds its 64-byte secret and its public key from a 32-byte seed, and wipes both the seed and
 * the secret when it is destroyed.
 */
#include "patch/UpdateSignature.h"

#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/LauncherLog.h"
#include "patch/FileIo.h"

namespace launcher {

namespace {

// Large enough to keep the hashing busy, small enough not to matter beside any archive.
constexpr std::size_t kReadBlockSize = 64 * 1024;

// SigningKey's signing methods do not call this; a key comes only from Generate or Parse, and both
// of them call it.
bool CryptoReady() {
    // Safe to call from any thread and any number of times; -1 only when the library cannot start.
    return sodium_init() >= 0;
}

// Anything outside the three ranges gives -1, blanks and signs included. Both cases are accepted,
// while FormatHex writes only lower case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * N hexadecimal digits into N bytes.
template <std::size_t N>
bool ParseHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    // The length is checked before any digit, so a trailing blank or line end fails here. A public
    // key (N = 32) needs exactly 64 digits.
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the high nibble: "a7" gives 10 << 4 | 7 = 167.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

template <std::size_t N>
std::string FormatHex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * N);
    for (const std::uint8_t byte : bytes) {
        // Byte 167 gives kDigits[167 >> 4] = kDigits[10] = 'a', then kDigits[167 & 15] =
        // kDigits[7] = '7'.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// "TAG" + hex digits + an optional line end; the hex part, or nothing.
std::optional<std::string_view> TaggedLine(std::string_view text, std::string_view tag) {
    // substr clamps a text shorter than the tag, so such a text just compares unequal instead of
    // throwing.
    if (text.substr(0, tag.size()) != tag) return std::nullopt;
    text.remove_prefix(tag.size());
    // Only one line end is removed. A text ending "\n\n" keeps one "\n", and ParseHex then rejects
    // it by length.
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with("\n"))
        text.remove_suffix(1);
    return text;
}

// A name is signed as its bytes and one NUL; so it may hold no NUL itself, and an empty one names nothing.
bool SignableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

// The pre-hashed signing state over "name, NUL, content", fed a piece at a time.
class SignedMessage {
public:
    // The name and NUL go in before any content, so callers Add the content only after
    // construction. Without the NUL, name "a" with content "bc" would sign the same bytes as name
    // "ab" with content "c".
    explicit SignedMessage(std::string_view name) {
        crypto_sign_init(&state_);
        Add(name);
        // The explicit length is needed: a string_view built from the literal "\0" alone would be
        // empty.
        Add(std::string_view("\0", 1));
    }
    ~SignedMessage() { sodium_memzero(&state_, sizeof state_); }
    SignedMessage(const SignedMessage&) = delete;
    SignedMessage& operator=(const SignedMessage&) = delete;

    void Add(std::string_view bytes) {
        crypto_sign_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    // Adds the whole file at `path`, block by block; false when it cannot be read to its end.
    bool AddFile(const std::string& path) {
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid()) return false;
        const auto block = std::make_unique<char[]>(kReadBlockSize);
        for (;;) {
            // EINTR is retried, and any other read error fails the whole file. Short reads are
            // fine because each block is added as it arrives.
            const ssize_t count = ::read(file.get(), block.get(), kReadBlockSize);
            if (count < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // End of file is the only success. An empty file signs just the name and its NUL.
            if (count == 0) return true;
            Add(std::string_view(block.get(), static_cast<std::size_t>(count)));
        }
    }

    // Finalising consumes the state, so Verify or Sign is called once, after every Add.
    bool Verify(const Signature& signature, const PublicKey& key) {
        return crypto_sign_final_verify(&state_, signature.bytes.data(), key.bytes.data()) == 0;
    }

    Signature Sign(const std::array<std::uint8_t, 64>& secret) {
        Signature signature;
        // No length is asked for; an Ed25519 signature is always 64 bytes.
        crypto_sign_final_create(&state_, signature.bytes.data(), nullptr, secret.data());
        return signature;
    }

private:
    crypto_sign_state state_{};
};

// What both verifications share before the content is read: the key, the name and the signature text.
std::optional<Signature> CheckInputs(std::string_view signedName, std::string_view signatureText,
                                     SignatureCheck& failure) {
    // An empty text is reported as missing; ReadSignatureFile returns empty when the file does not
    // exist.
    if (signatureText.empty()) {
        LOG_WARN("No signature for {}", signedName);
        failure = SignatureCheck::kMissing;
        return std::nullopt;
    }
    const auto signature = ParseSignature(signatureText);
    // An unsignable name is reported as malformed as well, before the library is started.
    if (!signature || !SignableName(signedName)) {
        LOG_WARN("The signature of {} is not in a known form", signedName);
        failure = SignatureCheck::kMalformed;
        return std::nullopt;
    }
    if (!CryptoReady()) {
        LOG_ERROR("The signature library cannot start; {} is not accepted", signedName);
        // A library that cannot start has no value of its own in SignatureCheck, so it counts as
        // malformed.
        failure = SignatureCheck::kMalformed;
        return std::nullopt;
    }
    return signature;
}

SignatureCheck Conclude(SignedMessage& message, const Signature& signature, const PublicKey& key,
                        std::string_view signedName) {
    if (!message.Verify(signature, key)) {
        LOG_WARN("The signature of {} does not match its content and the publisher's key", signedName);
        return SignatureCheck::kMismatch;
    }
    LOG_INFO("Signature of {} verified", signedName);
    return SignatureCheck::kValid;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    PublicKey key;
    if (!ParseHex(text, key.bytes)) return std::nullopt;
    return key;
}

std::string FormatPublicKey(const PublicKey& key) { return FormatHex(key.bytes); }

std::optional<Signature> ParseSignature(std::string_view text) {
    const auto digits = TaggedLine(text, kSignatureTag);
    Signature signature;
    if (!digits || !ParseHex(*digits, signature.bytes)) return std::nullopt;
    return signature;
}

std::string FormatSignature(const Signature& signature) {
    return std::string(kSignatureTag) + FormatHex(signature.bytes) + "\n";
}

// A list path "updates/v2" gives the signed name "updates/v2/launcher.list".
std::string LauncherFileListName(std::string_view listPath) {
    std::string name(listPath);
    name += '/';
    name += kLauncherFileListFile;
    return name;
}

std::string SignatureFileName(std::string_view name) { return std::string(name) + std::string(kSignatureSuffix); }

SignatureCheck VerifyFileSignature(const std::string& path, std::string_view signedName,
                                   std::string_view signatureText, const PublicKey& key) {
    // The value-initialised kValid is never returned; this value is returned only after
    // CheckInputs has set it.
    SignatureCheck failure{};
    const auto signature = CheckInputs(signedName, signatureText, failure);
    if (!signature) return failure;
    SignedMessage message(signedName);
    if (!message.AddFile(path)) {
        LOG_WARN("Cannot read {} to check its signature", path);
        return SignatureCheck::kUnreadable;
    }
    return Conclude(message, *signature, key, signedName);
}

SignatureCheck VerifyTextSignature(std::string_view text, std::string_view signedName,
                                   std::string_view signatureText, const PublicKey& key) {
    SignatureCheck failure{};
    const auto signature = CheckInputs(signedName, signatureText, failure);
    if (!signature) return failure;
    SignedMessage message(signedName);
    message.Add(text);
    return Conclude(message, *signature, key, signedName);
}

std::string ReadSignatureFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return {};
    // One byte past the limit tells a file that is too long from one that just fits.
    std::string text(kSignatureFileLimit + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + size, text.size() - size);
        // Any other read error stops reading and keeps what was read so far.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        size += static_cast<std::size_t>(count);
    }
    text.resize(size);
    return text;
}

SignatureCheck CheckDownloadedArchive(const std::string& archivePath, std::string_view archiveName,
                                      const std::string& signaturePath, const PublicKey& key) {
    // The signature is read into memory before the file is unlinked, and the unlink's result is
    // ignored.
    const std::string signatureText = ReadSignatureFile(signaturePath);
    ::unlink(signaturePath.c_str());
    const SignatureCheck check = VerifyFileSignature(archivePath, archiveName, signatureText, key);
    // Every result but kValid deletes the archive, kMissing included; the log line appears only
    // when the unlink succeeds.
    if (check != SignatureCheck::kValid && ::unlink(archivePath.c_str()) == 0)
        LOG_INFO("Deleted the refused archive {}", archivePath);
    return check;
}

std::optional<SigningKey> SigningKey::Generate() {
    if (!CryptoReady()) return std::nullopt;
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    SigningKey key;
    // FromSeed copies the seed into the key, so the local seed can be wiped whether or not the key
    // was made.
    const bool made = key.FromSeed(seed.data());
    sodium_memzero(seed.data(), seed.size());
    if (!made) return std::nullopt;
    return key;
}

std::optional<SigningKey> SigningKey::Parse(std::string_view text) {
    const auto digits = TaggedLine(text, kSecretKeyTag);
    std::array<std::uint8_t, 32> seed{};
    // CryptoReady is checked only after the text has parsed, so a malformed text is refused even
    // when the library cannot start.
    if (!digits || !ParseHex(*digits, seed) || !CryptoReady()) return std::nullopt;
    SigningKey key;
    const bool made = key.FromSeed(seed.data());
    sodium_memzero(seed.data(), seed.size());
    if (!made) return std::nullopt;
    return key;
}

// A copy duplicates the seed and the secret; each copy wipes its own when destroyed.
SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() {
    sodium_memzero(seed_.data(), seed_.size());
    sodium_memzero(secret_.data(), secret_.size());
}

bool SigningKey::FromSeed(const std::uint8_t* seed) {
    std::memcpy(seed_.data(), seed, seed_.size());
    // The library's 64-byte secret is the seed followed by the public key, and 0 means the pair
    // was derived.
    return crypto_sign_seed_keypair(publicKey_.bytes.data(), secret_.data(), seed_.data()) == 0;
}

// Only the seed is written, since Parse rebuilds the secret and the public key from it.
std::string SigningKey::Format() const { return std::string(kSecretKeyTag) + FormatHex(seed_) + "\n"; }

std::optional<Signature> SigningKey::SignFile(const std::string& path, std::string_view signedName) const {
    // The name is checked before the file is opened; an unreadable file also gives nothing.
    if (!SignableName(signedName)) return std::nullopt;
    SignedMessage message(signedName);
    if (!message.AddFile(path)) return std::nullopt;
    return message.Sign(secret_);
}

std::optional<Signature> SigningKey::SignText(std::string_view text, std::string_view signedName) const {
    if (!SignableName(signedName)) return std::nullopt;
    SignedMessage message(signedName);
    message.Add(text);
    return message.Sign(secret_);
}

}  // namespace launcher
