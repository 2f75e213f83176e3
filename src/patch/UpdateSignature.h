// Publisher signatures on updates: Ed25519ph over a file's name and bytes, the ".sig" text and the key texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// What is signed is the name, one NUL byte, then the content. The name carries an archive's version,
// so a signed old archive cannot be passed off under a newer name. A name never holds a NUL byte.
//
// Signature file ("NAME.sig"): one line, "zentrel-sig-1 " followed by the 64-byte signature as 128
// hexadecimal digits, then an optional line end ("\n" or "\r\n"); nothing else. The tag names the
// scheme (Ed25519ph over name, NUL, content), so a later scheme gets a tag of its own.
// Public key text (Server.ini): the 32-byte key as 64 hexadecimal digits.
// Secret key file (the publisher's): "zentrel-secret-key-1 " and the 32-byte seed as 64 hexadecimal
// digits, then an optional line end.

inline constexpr std::string_view kSignatureTag = "zentrel-sig-1 ";
inline constexpr std::string_view kSecretKeyTag = "zentrel-secret-key-1 ";
inline constexpr std::string_view kSignatureSuffix = ".sig";
// A signature file is a few hundred bytes at most; anything longer is not one (and is not read whole).
inline constexpr std::size_t kSignatureFileLimit = 512;

struct PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const PublicKey&) const = default;
};

struct Signature {
    std::array<std::uint8_t, 64> bytes{};
    bool operator==(const Signature&) const = default;
};

enum class SignatureCheck {
    kValid,
    kMissing,      // no signature file, or an empty one
    kMalformed,    // not a signature of the known form, or a name that cannot be signed
    kMismatch,     // well formed, but not by this key over this name and content
    kUnreadable,   // the signed file cannot be read
};

// Exactly 64 hexadecimal digits (either case); anything else, blanks included, gives nothing.
std::optional<PublicKey> ParsePublicKey(std::string_view text);
// 64 lower-case hexadecimal digits.
std::string FormatPublicKey(const PublicKey& key);

// The contents of a signature file, parsed strictly as described above.
std::optional<Signature> ParseSignature(std::string_view text);
// The contents of a signature file, line end included.
std::string FormatSignature(const Signature& signature);

// The signature file that belongs beside a file: "NAME.sig".
std::string SignatureFileName(std::string_view name);

// The launcher-file list lies on the web server at "LISTPATH/launcher.list" (LISTPATH as the update server
// announces it) and is signed under that path, so a list cannot be served for another list path.
inline constexpr std::string_view kLauncherFileListFile = "launcher.list";
std::string LauncherFileListName(std::string_view listPath);

// Verifies the file at `path`, read in blocks (memory does not grow with its size), as signed under
// `signedName` with the signature file contents `signatureText` (empty: missing). Logs why a check fails.
SignatureCheck VerifyFileSignature(const std::string& path, std::string_view signedName,
                                   std::string_view signatureText, const PublicKey& key);
// Same for bytes held in memory (the launcher-file list).
SignatureCheck VerifyTextSignature(std::string_view text, std::string_view signedName,
                                   std::string_view signatureText, const PublicKey& key);

// Reads a signature file that was downloaded beside the signed file: at most kSignatureFileLimit bytes;
// empty when it does not exist; a longer file reads as a text that does not parse.
std::string ReadSignatureFile(const std::string& path);

// The step between an archive's download and its extraction: reads `signaturePath`, verifies the
// archive at `archivePath` signed as `archiveName`, and deletes the signature file in every case (a
// stale one would otherwise be resumed into at the next fetch). When the check fails the archive is
// deleted too, so that it is fetched whole again rather than resumed.
SignatureCheck CheckDownloadedArchive(const std::string& archivePath, std::string_view archiveName,
                                      const std::string& signaturePath, const PublicKey& key);

// The publisher's side: a signing key, wiped from memory when it goes.
class SigningKey {
public:
    // A fresh key from the system's random source; nothing when the crypto library cannot start.
    static std::optional<SigningKey> Generate();
    // The secret key file's contents, parsed strictly.
    static std::optional<SigningKey> Parse(std::string_view text);

    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    // The secret key file's contents, line end included.
    std::string Format() const;
    const PublicKey& publicKey() const { return publicKey_; }

    // Signs the file at `path`, read in blocks, under `signedName`; nothing when it cannot be read
    // or the name cannot be signed.
    std::optional<Signature> SignFile(const std::string& path, std::string_view signedName) const;
    std::optional<Signature> SignText(std::string_view text, std::string_view signedName) const;

private:
    SigningKey() = default;
    bool FromSeed(const std::uint8_t* seed);

    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 64> secret_{};  // the crypto library's form: seed and public key
    PublicKey publicKey_;
};

}  // namespace launcher
