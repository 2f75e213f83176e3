/*
 * Tests for the update-signature code: signing and verifying archives by file and by in-memory
 * text, the text forms of signatures, public keys and secret keys, and the download check that
 * keeps or deletes an archive. The fixture writes one noise archive into a fresh temporary folder
 * and signs it with a fixed key before each test. Every verification is bound to both the bytes
 * and the name the archive is checked under, and each SignatureCheck outcome (valid, mismatch,
 * missing, malformed, unreadable) is driven by its own inputs. A last test checks that verifying a
 * large sparse file keeps peak memory low.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "PatchTestSupport.h"
#include "TestSupport.h"
#include "patch/UpdateSignature.h"

namespace {

using launcher::PublicKey;
using launcher::SignatureCheck;
using launcher::SigningKey;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kArchiveName = "Ardenhold1535.zip";

// Builds a secret key from the key tag and 64 copies of one hex digit, so two digits give two
// distinct, repeatable keys. The parse result is dereferenced unchecked, so this text must always
// be a well-formed key.
SigningKey FixedKey(char digit) {
    return *SigningKey::Parse(std::string(launcher::kSecretKeyTag) + std::string(64, digit) + "\n");
}

class UpdateSignatureTest : public ::testing::Test {
protected:
    // Members are set up in declaration order, so dir_ exists before archive_ names a path in it
    // and content_ is filled before the body writes it. The archive must be on disk before
    // SignFile reads it.
    UpdateSignatureTest() : key_(FixedKey('1')), otherKey_(FixedKey('2')) {
        WriteFile(archive_, content_);
        signatureText_ = launcher::FormatSignature(*key_.SignFile(archive_, kArchiveName));
    }

    SignatureCheck Verify(const std::string& path, const std::string& name, const std::string& signatureText) const {
        return launcher::VerifyFileSignature(path, name, signatureText, key_.publicKey());
    }

    TempDir dir_;
    SigningKey key_;
    SigningKey otherKey_;
    // 300000 bytes from the shared noise helper, far more than one block, built afresh for each
    // test.
    const std::string content_ = patchtest::NoiseBytes(300000, 3);
    const std::string archive_ = dir_ / kArchiveName;
    std::string signatureText_;
};

TEST_F(UpdateSignatureTest, ASignedFileVerifiesAsFileAndAsText) {
    EXPECT_EQ(Verify(archive_, kArchiveName, signatureText_), SignatureCheck::kValid);
    EXPECT_EQ(launcher::VerifyTextSignature(content_, kArchiveName, signatureText_, key_.publicKey()),
              SignatureCheck::kValid);
    // Signing a file and signing its bytes in memory are the same thing.
    EXPECT_EQ(launcher::FormatSignature(*key_.SignText(content_, kArchiveName)), signatureText_);
    // The text form is the scheme tag, one blank, 128 lowercase hex digits for the 64 signature
    // bytes, and a newline.
    EXPECT_TRUE(std::regex_match(signatureText_, std::regex("zentrel-sig-1 [0-9a-f]{128}\n")));
}

// Zero bytes are still signed under the name, so an empty archive gets an ordinary signature. It
// is signed under a name other than the fixture's.
TEST_F(UpdateSignatureTest, AnEmptyFileVerifies) {
    WriteFile(dir_ / "empty.zip", "");
    const auto signature = launcher::FormatSignature(*key_.SignFile(dir_ / "empty.zip", "Ardenhold0001.zip"));
    EXPECT_EQ(Verify(dir_ / "empty.zip", "Ardenhold0001.zip", signature), SignatureCheck::kValid);
}

// A signature made by an earlier build must keep verifying: the signed form and the file format are fixed.
// The values were worked out apart from this code, with the reference Ed25519ph of RFC 8032 (key from
// the seed of 32 bytes 0x11, message "Ardenhold1536.zip", NUL, "hello\n").
TEST_F(UpdateSignatureTest, SignaturesOfEarlierBuildsStillVerify) {
    const SigningKey key = FixedKey('1');
    EXPECT_EQ(launcher::FormatPublicKey(key.publicKey()),
              "d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737");
    const std::string earlier =
        "zentrel-sig-1 "
        "86a29b4a5ea7391bcd8ee9a240b4e0cff398b8ef9af9a33de244a333d42389e3"
        "d85ae4faa635b5a2c15f475e816eea0b99383cf288fe79731440f8fc6044e606\n";
    // The exact text must match the stored line, so any change to the signed form or the output
    // format fails here and not only in verification.
    EXPECT_EQ(launcher::FormatSignature(*key.SignText("hello\n", "Ardenhold1536.zip")), earlier);
    EXPECT_EQ(launcher::VerifyTextSignature("hello\n", "Ardenhold1536.zip", earlier, key.publicKey()),
              SignatureCheck::kValid);
}

struct Tampering {
    const char* what;
    std::string content;  // what the file holds when it is checked
    std::string name;     // the name it is checked under
    bool otherKey;        // signed by another key
};

// Each case changes exactly one thing, the bytes, the name or the key, and must be refused both
// from disk and from memory. The middle flip at index 150000 uses the top bit so that a high-bit
// byte is covered too.
TEST_F(UpdateSignatureTest, AnythingChangedIsRefused) {
    std::string flippedFirst = content_, flippedMiddle = content_, flippedLast = content_;
    flippedFirst[0] ^= 1;
    flippedMiddle[content_.size() / 2] ^= 0x80;
    flippedLast.back() ^= 1;
    const Tampering cases[] = {
        {"first byte changed", flippedFirst, kArchiveName, false},
        {"a middle byte changed", flippedMiddle, kArchiveName, false},
        {"last byte changed", flippedLast, kArchiveName, false},
        {"one byte appended", content_ + "x", kArchiveName, false},
        {"last byte cut", content_.substr(0, content_.size() - 1), kArchiveName, false},
        {"renamed to a newer version", content_, "Ardenhold1536.zip", false},
        {"renamed by case only", content_, "ardenhold1535.zip", false},
        {"name moved into the content", "\0" + content_, "Ardenhold1535.zi", false},
        {"signed by another key", content_, kArchiveName, true},
    };
    // Every case reuses one path, and WriteFile truncates, so no earlier case's bytes are left
    // behind.
    for (const auto& c : cases) {
        const std::string path = dir_ / "checked.zip";
        WriteFile(path, c.content);
        const std::string signature =
            c.otherKey ? launcher::FormatSignature(*otherKey_.SignFile(archive_, kArchiveName)) : signatureText_;
        EXPECT_EQ(Verify(path, c.name, signature), SignatureCheck::kMismatch) << c.what;
        EXPECT_EQ(launcher::VerifyTextSignature(c.content, c.name, signature, key_.publicKey()),
                  SignatureCheck::kMismatch)
            << c.what;
    }
}

TEST_F(UpdateSignatureTest, MissingAndMalformedSignaturesAreRefused) {
    // The tag "zentrel-sig-1 " is 14 characters, so this takes exactly the 128 hex digits that
    // follow it.
    const std::string digits = signatureText_.substr(14, 128);
    std::string upper = digits;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Accepted spellings of the same signature.
    for (const std::string& text : {"zentrel-sig-1 " + digits, "zentrel-sig-1 " + digits + "\r\n",
                                    "zentrel-sig-1 " + upper + "\n"})
        EXPECT_EQ(Verify(archive_, kArchiveName, text), SignatureCheck::kValid) << text;

    // An empty text means no signature was given and is kMissing, while a lone newline is a
    // present but malformed signature.
    EXPECT_EQ(Verify(archive_, kArchiveName, ""), SignatureCheck::kMissing);
    const std::string malformed[] = {
        "\n",
        digits + "\n",                                        // no tag
        "zentrel-sig-2 " + digits + "\n",                     // unknown scheme
        "Zentrel-sig-1 " + digits + "\n",                     // tag spelt otherwise
        "zentrel-sig-1  " + digits + "\n",                    // two blanks
        " zentrel-sig-1 " + digits + "\n",                    // leading blank
        "zentrel-sig-1 " + digits.substr(1) + "\n",           // 127 digits
        "zentrel-sig-1 " + digits + "0\n",                    // 129 digits
        "zentrel-sig-1 " + digits.substr(2) + "zz\n",         // not hex
        "zentrel-sig-1 " + digits + " \n",                    // trailing blank
        "zentrel-sig-1 " + digits + "\n\n",                   // two line ends
        "zentrel-sig-1 " + digits + "\nzentrel-sig-1 " + digits + "\n",  // two signatures
        std::string("zentrel-sig-1 ") + '\0' + digits.substr(1) + "\n",
    };
    // A NUL in place of the first digit leaves 128 characters after the tag, so this case fails on
    // content and not on length.
    for (const auto& text : malformed) EXPECT_EQ(Verify(archive_, kArchiveName, text), SignatureCheck::kMalformed) << text;

    // A name that cannot be signed is refused before any content is read.
    EXPECT_EQ(Verify(archive_, "", signatureText_), SignatureCheck::kMalformed);
    // The name is 19 bytes: the 17 of the archive name, a NUL and an "x". A name with an embedded
    // NUL is refused even though its first 17 bytes match the signed name.
    EXPECT_EQ(Verify(archive_, std::string("Ardenhold1535.zip\0x", 19), signatureText_), SignatureCheck::kMalformed);
    // Signing refuses the same names as verifying does, an empty name or one holding a NUL, and
    // returns an empty result.
    EXPECT_FALSE(key_.SignText("x", std::string("a\0b", 3)));
    EXPECT_FALSE(key_.SignText("x", ""));
}

TEST_F(UpdateSignatureTest, AFileThatCannotBeReadIsRefused) {
    EXPECT_EQ(Verify(dir_ / "absent.zip", kArchiveName, signatureText_), SignatureCheck::kUnreadable);
    // Only the path is unusable here, since the signature is valid for the archive, so the result
    // tells an unreadable file apart from a mismatch.
    EXPECT_EQ(Verify(dir_.path(), kArchiveName, signatureText_), SignatureCheck::kUnreadable);  // a folder
    EXPECT_FALSE(key_.SignFile(dir_ / "absent.zip", kArchiveName));
}

TEST(PublicKeyText, OnlySixtyFourHexDigitsParse) {
    // Mixed-case hex is accepted on input. Bytes follow the digit pairs in order, so pair 9 ("99")
    // is byte 9, and formatting always gives lowercase.
    const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto key = launcher::ParsePublicKey(digits);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes[0], 0x00);
    EXPECT_EQ(key->bytes[9], 0x99);
    EXPECT_EQ(key->bytes[31], 0xFF);
    EXPECT_EQ(launcher::FormatPublicKey(*key), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

    const std::string malformed[] = {
        "", digits.substr(1), digits + "0", digits.substr(0, 62) + "g0", " " + digits, digits + " ", digits + "\n",
        "0x" + digits.substr(2), digits.substr(0, 32) + " " + digits.substr(33), std::string(64, '-'),
    };
    for (const auto& text : malformed) EXPECT_FALSE(launcher::ParsePublicKey(text)) << "'" << text << "'";
}

TEST(SecretKeyText, RoundTripsAndParsesStrictly) {
    const auto generated = SigningKey::Generate();
    ASSERT_TRUE(generated);
    const std::string text = generated->Format();
    EXPECT_TRUE(std::regex_match(text, std::regex("zentrel-secret-key-1 [0-9a-f]{64}\n")));
    const auto parsed = SigningKey::Parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->publicKey(), generated->publicKey());
    // Generate must not repeat a key, so a second call gives another public key.
    EXPECT_NE(SigningKey::Generate()->publicKey(), generated->publicKey());

    // The tag "zentrel-secret-key-1 " is 21 characters, so this takes the 64 hex digits after it.
    const std::string digits = text.substr(21, 64);
    for (const std::string& bad : {std::string(), digits, "zentrel-secret-key-1 " + digits.substr(1),
                                   "zentrel-secret-key-1 " + digits + "00", "zentrel-sig-1 " + digits,
                                   "zentrel-secret-key-1 " + digits + "\n\n"})
        EXPECT_FALSE(SigningKey::Parse(bad)) << bad;
}

// SignatureFileName appends ".sig" to the archive path. CheckDownloadedArchive removes the
// signature file whatever the result and removes the archive unless its signature is valid.
TEST_F(UpdateSignatureTest, ADownloadedArchiveIsKeptOnlyWhenItsSignatureHolds) {
    const std::string signature = launcher::SignatureFileName(archive_);
    EXPECT_EQ(signature, archive_ + ".sig");

    WriteFile(signature, signatureText_);
    EXPECT_EQ(launcher::CheckDownloadedArchive(archive_, kArchiveName, signature, key_.publicKey()),
              SignatureCheck::kValid);
    EXPECT_EQ(ReadFile(archive_), content_);
    EXPECT_FALSE(FileExists(signature));  // never left to be resumed into

    // Verifying against the other key's public key fails, so both the archive and its signature
    // are deleted.
    WriteFile(signature, signatureText_);
    EXPECT_EQ(launcher::CheckDownloadedArchive(archive_, kArchiveName, signature, otherKey_.publicKey()),
              SignatureCheck::kMismatch);
    EXPECT_FALSE(FileExists(archive_));
    EXPECT_FALSE(FileExists(signature));

    // The signature file was removed by the previous check, so this call finds none, reports
    // kMissing and deletes the archive.
    WriteFile(archive_, content_);
    EXPECT_EQ(launcher::CheckDownloadedArchive(archive_, kArchiveName, signature, key_.publicKey()),
              SignatureCheck::kMissing);
    EXPECT_FALSE(FileExists(archive_));

    // A signature file far longer than any signature is not read whole, and does not parse.
    WriteFile(archive_, content_);
    WriteFile(signature, signatureText_ + std::string(100000, ' '));
    // The read stops one byte past the limit, so a length of kSignatureFileLimit + 1 alone shows
    // the file was too long, and that text is then refused as malformed.
    EXPECT_EQ(launcher::ReadSignatureFile(signature).size(), launcher::kSignatureFileLimit + 1);
    EXPECT_EQ(launcher::CheckDownloadedArchive(archive_, kArchiveName, signature, key_.publicKey()),
              SignatureCheck::kMalformed);
    EXPECT_FALSE(FileExists(archive_));
}

// Reads the process's peak resident size in KiB from the VmHWM line. substr(6) drops the "VmHWM:"
// label and stol skips the blanks and stops before " kB". Returns -1 when no such line is found.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Verifying reads the file in blocks: the peak memory of the process hardly moves for a file far
// larger than any block.
TEST(UpdateSignatureStreaming, ALargeFileIsVerifiedInBoundedMemory) {
    TempDir dir;
    const std::string path = dir / "Ardenhold2000.zip";
    // 256 MiB, so reading it whole would exceed the 16 MiB allowance many times over.
    constexpr off_t kSize = 256LL * 1024 * 1024;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);  // sparse: no disk space, zeros when read
        // Three bytes at the very end make the tail differ from the zeros, so a verifier that
        // stopped early would not match.
        ASSERT_EQ(::pwrite(fd, "end", 3, kSize - 3), 3);
        ::close(fd);
    }
    const SigningKey key = FixedKey('5');
    const auto signature = key.SignFile(path, "Ardenhold2000.zip");
    ASSERT_TRUE(signature);

    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;  // restarts the peak at the current resident size
        ASSERT_TRUE(reset.good()) << "the peak resident size cannot be reset here";
    }
    const long before = PeakResidentKiB();
    ASSERT_GT(before, 0);
    EXPECT_EQ(launcher::VerifyFileSignature(path, "Ardenhold2000.zip", launcher::FormatSignature(*signature),
                                            key.publicKey()),
              SignatureCheck::kValid);
    const long grown = PeakResidentKiB() - before;
    // The allowance is 16 * 1024 KiB, so 16 MiB of growth for a 256 MiB file.
    EXPECT_LT(grown, 16 * 1024) << "peak grew by " << grown << " KiB while verifying a 256 MiB file";
}

}  // namespace
