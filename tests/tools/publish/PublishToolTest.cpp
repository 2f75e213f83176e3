// zentrel-publish as operators run it, a real process, checked with the launcher's own signature check
// and extraction, with Info-ZIP unzip and with md5sum.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "PatchTestSupport.h"
#include "TestSupport.h"
#include "patch/ArchiveExtractor.h"
#include "patch/UpdateSignature.h"

namespace {

namespace fs = std::filesystem;
using launcher::SignatureCheck;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Holds one finished run: status comes straight from ChildProcess::Wait, so it is the exit status,
// 128 plus the signal for a killed child, or -1 when the wait ran out; out and err are the whole
// captured streams.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Waits at most two minutes and only then reads both output files, so out and err hold everything
// the program wrote. A child still running at return is killed by the ChildProcess destructor, so
// a hung tool gives status -1 and leaves no process behind.
Outcome RunProgram(const std::vector<std::string>& argv, const std::string& workingDirectory) {
    ChildProcess child(argv, workingDirectory);
    Outcome run;
    run.status = child.Wait(std::chrono::seconds(120));
    run.out = child.Stdout();
    run.err = child.Stderr();
    return run;
}

// A tree as a map from relative name to content; folders as "NAME/" with no content.
using Tree = std::map<std::string, std::string>;

// Keys each entry by its path relative to root, with forward slashes. Folders get a trailing "/"
// and empty content, so an empty folder such as "FX" still appears, as "FX/", and takes part in
// tree comparisons.
Tree ReadTree(const std::string& root) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).generic_string();
        if (item.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = ReadFile(item.path().string());
    }
    return tree;
}

// Does the reverse of ReadTree. "emptyfolder/" only creates the folder, while "Zentrel/skin
// one.dat" first creates "Zentrel" and then writes the file, so the map's order never matters.
void MakeTree(const std::string& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [name, content] : tree) {
        if (name.back() == '/') {
            fs::create_directories(root + "/" + name);
        } else {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            WriteFile(root + "/" + name, content);
        }
    }
}

// Each test gets a fresh scratch folder, which serves as the tool's working directory, plus a key
// made by a real keygen run. dir_ is declared before keyFile_, so it is built first and keyFile_
// can be formed from it.
class PublishToolTest : public ::testing::Test {
protected:
    PublishToolTest() {
        // keygen prints the hex public key on stdout; its first 64 characters become publicKey_,
        // the key that every signature in these tests is checked against.
        const Outcome made = Publish({"keygen", "--key", keyFile_});
        EXPECT_EQ(made.status, 0) << made.err;
        publicKey_ = *launcher::ParsePublicKey(made.out.substr(0, 64));
    }

    // Takes the arguments by value so it can put the tool in front as argv[0]. Because the run
    // happens in dir_, relative names such as "Ardenhold1535.zip" resolve inside the scratch
    // folder.
    Outcome Publish(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), PUBLISH_EXE);
        return RunProgram(arguments, dir_.path());
    }

    // Reads the signature that sign wrote beside the file as path + ".sig" and checks the file's
    // bytes under `name`, since the name is part of what was signed.
    SignatureCheck VerifyBeside(const std::string& path, const std::string& name) const {
        return launcher::VerifyFileSignature(path, name, ReadFile(path + ".sig"), publicKey_);
    }

    TempDir dir_;
    const std::string keyFile_ = dir_ / "publisher.key";
    launcher::PublicKey publicKey_;
};

TEST_F(PublishToolTest, KeygenWritesAnOwnerOnlyKeyOnceAndPrintsItsPublicKey) {
    // Even with a umask that lets everyone read, the key file is the owner's alone.
    const mode_t previous = ::umask(0);
    const Outcome made = Publish({"keygen", "--key", dir_ / "open.key"});
    ::umask(previous);
    // With umask 0, a file created with the usual 0666 would be world-readable, so a 0600 result
    // means the tool sets the mode itself.
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "open.key").c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits but keeps the setuid, setgid and sticky bits, so
    // the check also rules those out.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Stdout must be exactly 64 lowercase hex digits and a newline, with nothing else.
    EXPECT_TRUE(std::regex_match(made.out, std::regex("[0-9a-f]{64}\n")));
    const auto key = launcher::SigningKey::Parse(ReadFile(dir_ / "open.key"));
    ASSERT_TRUE(key);
    // The printed key must be the public half of the private key that was stored, not some other
    // key.
    EXPECT_EQ(launcher::FormatPublicKey(key->publicKey()) + "\n", made.out);
    EXPECT_NE(made.out.substr(0, 64), launcher::FormatPublicKey(publicKey_));  // every key is new

    // A second keygen never replaces a key, nor writes through a link planted in its place.
    const std::string before = ReadFile(dir_ / "open.key");
    const Outcome again = Publish({"keygen", "--key", dir_ / "open.key"});
    // Status 1 marks a refusal after the command was understood; status 2 is kept for command-line
    // mistakes.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(ReadFile(dir_ / "open.key"), before);

    // The link points at elsewhere.key, which does not exist. A keygen that followed the link
    // would create that file, so its absence shows the link was not followed.
    fs::create_symlink(dir_ / "elsewhere.key", dir_ / "link.key");
    EXPECT_EQ(Publish({"keygen", "--key", dir_ / "link.key"}).status, 1);
    EXPECT_FALSE(FileExists(dir_ / "elsewhere.key"));
}

TEST_F(PublishToolTest, SignWritesASignatureBesideEachArchiveUnderItsName) {
    fs::create_directories(dir_ / "ftp/launcher");
    WriteFile(dir_ / "Ardenhold1535.zip", patchtest::NoiseBytes(70000, 1));
    WriteFile(dir_ / "Ardenhold1536.zip", patchtest::NoiseBytes(1000, 2));
    WriteFile(dir_ / "ftp/launcher/Launcher.exe.zip", "PK");
    const Outcome signed_ = Publish({"sign", "--key", keyFile_, "Ardenhold1535.zip", "Ardenhold1536.zip",
                                 "ftp/launcher/Launcher.exe.zip"});
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    EXPECT_EQ(VerifyBeside(dir_ / "Ardenhold1535.zip", "Ardenhold1535.zip"), SignatureCheck::kValid);
    EXPECT_EQ(VerifyBeside(dir_ / "Ardenhold1536.zip", "Ardenhold1536.zip"), SignatureCheck::kValid);
    // A file in a subfolder is signed under its base name, "Launcher.exe.zip", not under the path
    // given on the command line.
    EXPECT_EQ(VerifyBeside(dir_ / "ftp/launcher/Launcher.exe.zip", "Launcher.exe.zip"), SignatureCheck::kValid);
    // The name is part of what is signed: the older archive does not pass for the newer one.
    EXPECT_EQ(launcher::VerifyFileSignature(dir_ / "Ardenhold1535.zip", "Ardenhold1536.zip",
                                            ReadFile(dir_ / "Ardenhold1535.zip.sig"), publicKey_),
              SignatureCheck::kMismatch);

    // An archive known to the launchers under another name is signed under that name.
    const Outcome named = Publish({"sign", "--key", keyFile_, "--name", "Sub/Tool.dll.zip", "Ardenhold1536.zip"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(VerifyBeside(dir_ / "Ardenhold1536.zip", "Sub/Tool.dll.zip"), SignatureCheck::kValid);
    // One --name cannot label two archives, so this is a usage error.
    EXPECT_EQ(Publish({"sign", "--key", keyFile_, "--name", "x.zip", "Ardenhold1535.zip", "Ardenhold1536.zip"}).status, 2);

    const Outcome missing = Publish({"sign", "--key", keyFile_, "Absent0001.zip"});
    EXPECT_EQ(missing.status, 1);
    // A failed sign run leaves no stray signature file.
    EXPECT_FALSE(FileExists(dir_ / "Absent0001.zip.sig"));

    // A key file others may read still signs, with a warning.
    ::chmod(keyFile_.c_str(), 0644);
    // At this point the key file is readable by group and others (0644).
    const Outcome exposed = Publish({"sign", "--key", keyFile_, "Ardenhold1535.zip"});
    EXPECT_EQ(exposed.status, 0);
    EXPECT_NE(exposed.err.find("can be read by others"), std::string::npos) << exposed.err;
}

// Each case pairs an argument list with its expected status: 2 for parse errors, 1 for a key file
// that is absent or unreadable. Every case must explain itself on stderr, and afterwards no
// A0001.zip.sig may exist.
TEST_F(PublishToolTest, CommandLineMistakesChangeNothing) {
    WriteFile(dir_ / "not-a-key", "hello\n");
    WriteFile(dir_ / "A0001.zip", "x");
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 2},
        {{"publish"}, 2},
        {{"sign", "A0001.zip"}, 2},                                  // no key
        {{"keygen", "--key"}, 2},                                    // option without value
        {{"sign", "--key", keyFile_, "--key", keyFile_, "A0001.zip"}, 2},
        {{"sign", "--key", keyFile_, "--colour", "red", "A0001.zip"}, 2},
        {{"list", "--key", keyFile_, "onlyone"}, 2},
        {{"patch", "--key", keyFile_, "old", "new", "1537"}, 2},
        {{"sign", "--key", dir_ / "absent.key", "A0001.zip"}, 1},
        {{"sign", "--key", dir_ / "not-a-key", "A0001.zip"}, 1},
    };
    for (const auto& [arguments, status] : cases) {
        const Outcome run = Publish(arguments);
        EXPECT_EQ(run.status, status) << ::testing::PrintToString(arguments) << run.err;
        EXPECT_NE(run.err, "");
    }
    EXPECT_FALSE(FileExists(dir_ / "A0001.zip.sig"));
}

// The list as the launcher reads it: drop everything before the first "|", split on "|", pair names
// with digests, remove white space from digests.
std::map<std::string, std::string> ReadAsTheLauncherDoes(const std::string& response) {
    std::vector<std::string> pieces;
    std::stringstream stream(response);
    // Empty pieces are skipped, so a doubled "|" or a trailing "|" never yields an empty name.
    for (std::string piece; std::getline(stream, piece, '|');)
        if (!piece.empty()) pieces.push_back(piece);
    std::map<std::string, std::string> entries;
    EXPECT_GE(pieces.size(), 3u);
    // Piece 0 is the preamble and the rest come in pairs, so a well-formed response has an odd
    // count; for example "hdr|a|D1|b|D2" gives 5 pieces.
    EXPECT_EQ(pieces.size() % 2, 1u) << "a name without a digest";
    // Starting at 1 skips the preamble, and i + 1 < size stops before a name that has no digest.
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) {
        std::string digest = pieces[i + 1];
        // Removes the newline that ends each line of the list, so "ABC\n" is stored as "ABC".
        digest.erase(std::remove_if(digest.begin(), digest.end(), [](unsigned char c) { return std::isspace(c); }),
                     digest.end());
        entries[pieces[i]] = digest;
    }
    return entries;
}

TEST_F(PublishToolTest, ListWritesTheLaunchersDigestsAndASignatureUnderTheListPath) {
    const std::string folder = dir_ / "www";
    MakeTree(folder, {{"Launcher.exe", patchtest::NoiseBytes(150000, 4)},
                      {"Zentrel/skin one.dat", "skin"},
                      {"Zentrel/empty.txt", ""},
                      {"emptyfolder/", ""}});
    // The list is written into the folder it lists, as on a web server's root: it does not list itself.
    fs::create_directories(folder + "/launcher");
    // beta is the output folder for the second list run further down.
    fs::create_directories(dir_ / "beta");
    const Outcome listed = Publish({"list", "--key", keyFile_, "www", "www/launcher/launcher.list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // A clean run writes nothing to stderr, unlike the misnamed run at the end of this test.
    EXPECT_EQ(listed.err, "");
    const std::string text = ReadFile(folder + "/launcher/launcher.list");

    // md5sum serves as an independent reference and is run on exactly the files the list should
    // name; the empty folder and the launcher folder must not show up.
    const Outcome sums = RunProgram({"md5sum", "Launcher.exe", "Zentrel/skin one.dat", "Zentrel/empty.txt"}, folder);
    ASSERT_EQ(sums.status, 0) << sums.err;
    std::map<std::string, std::string> expected;
    std::stringstream lines(sums.out);
    for (std::string line; std::getline(lines, line);) {
        // Each md5sum line is 32 hex digits, two separator characters and the name. The digest is
        // uppercased for comparison with the list's digests, and substr(34) is the name.
        std::string digest = line.substr(0, 32);
        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        expected[line.substr(34)] = digest;
    }
    // Exactly three entries are expected, one for each file given to md5sum.
    ASSERT_EQ(expected.size(), 3u);
    // As the web server sends it: headers, then the list.
    EXPECT_EQ(ReadAsTheLauncherDoes("HTTP/1.0 200 OK\r\nServer: test\r\n\r\n" + text), expected) << text;
    // And the list alone, as verified: the part before the first "|" is not a file either.
    EXPECT_EQ(ReadAsTheLauncherDoes(text), expected) << text;

    // Signed under the path the launchers fetch it by: the list path is the name of its folder.
    const std::string signature = ReadFile(folder + "/launcher/launcher.list.sig");
    // The launchers fetch a folder's list as "<folder>/launcher.list", and that path is what the
    // signature covers.
    EXPECT_EQ(launcher::LauncherFileListName("launcher"), "launcher/launcher.list");
    EXPECT_EQ(launcher::VerifyTextSignature(text, "launcher/launcher.list", signature, publicKey_),
              SignatureCheck::kValid);
    std::string tampered = text;
    // Changing a single character of the signed text has to make the check fail.
    tampered[tampered.find('|') + 1] = 'l';  // "launcher.exe": another file
    EXPECT_EQ(launcher::VerifyTextSignature(tampered, "launcher/launcher.list", signature, publicKey_),
              SignatureCheck::kMismatch);

    // A list path with folders is named on the command line; a file the launchers would not fetch is named.
    fs::remove_all(folder + "/launcher");
    // With the earlier list and signature removed, --name sets the folder part of the signed name
    // and the list is written elsewhere.
    ASSERT_EQ(Publish({"list", "--key", keyFile_, "--name", "files/beta", "www", "beta/launcher.list"}).status, 0);
    // The list text depends only on the listed tree, not on where or under which name it is
    // written.
    EXPECT_EQ(ReadFile(dir_ / "beta/launcher.list"), text);
    EXPECT_EQ(launcher::VerifyTextSignature(text, "files/beta/launcher.list", ReadFile(dir_ / "beta/launcher.list.sig"),
                                            publicKey_),
              SignatureCheck::kValid);
    // A file name other than launcher.list is still written (status 0), but with a warning.
    const Outcome misnamed = Publish({"list", "--key", keyFile_, "www", "list.txt"});
    EXPECT_EQ(misnamed.status, 0);
    EXPECT_NE(misnamed.err.find("is served under another name"), std::string::npos) << misnamed.err;
}

// A "|" or a newline in a name would break the "|"-separated list, and an empty or absent folder
// has nothing to list. Each of these fails with status 1 and writes neither "out" nor "out.sig".
TEST_F(PublishToolTest, ListRefusesWhatTheLauncherCannotRead) {
    MakeTree(dir_ / "bar", {{"a|b.dll", "x"}});
    MakeTree(dir_ / "newline", {{"a\nb.dll", "x"}});
    fs::create_directories(dir_ / "empty");
    for (const char* folder : {"bar", "newline", "empty", "absent"}) {
        const Outcome run = Publish({"list", "--key", keyFile_, folder, "out"});
        EXPECT_EQ(run.status, 1) << folder;
        EXPECT_FALSE(FileExists(dir_ / "out")) << folder;
        EXPECT_FALSE(FileExists(dir_ / "out.sig")) << folder;
    }
}

// Old and new trees differ in the ways a patch must handle. Ardenhold.exe changes but keeps its
// size, so content, not size, decides what changed. There is also a changed index, an added file
// in a new folder, an empty new folder, a deep new path, unchanged files, and files and folders
// found only in the old tree.
class PublishPatchTest : public PublishToolTest {
protected:
    PublishPatchTest() {
        MakeTree(old_, {{"Ardenhold.exe", "client 1536"},
                        {"Readme.txt", "same in both"},
                        {"UI/ui.hdr", "index"},
                        {"UI/same.png", "same"},
                        {"UI/old.png", "removed in 1537"},
                        {"Retired/a.txt", "a"},
                        {"Retired/deeper/b.txt", "b"}});
        MakeTree(new_, {{"Ardenhold.exe", "client 1537"},  // changed, same size
                        {"Readme.txt", "same in both"},
                        {"UI/ui.hdr", "index, longer now"},
                        {"UI/same.png", "same"},
                        {"UI/icons/frost.dds", patchtest::NoiseBytes(300000, 9)},
                        {"FX/", ""},
                        {"Maps/North/Vale/vale.map", std::string(100000, 'v')},
                        {"Maps/North/Vale/empty.txt", ""}});
        // Made here because writing into an absent output folder is refused.
        fs::create_directories(out_);
    }

    const std::string old_ = dir_ / "old";
    const std::string new_ = dir_ / "new";
    const std::string out_ = dir_ / "out";
    const std::string archive_ = out_ + "/Ardenhold1537.zip";
};

TEST_F(PublishPatchTest, PatchArchiveTurnsTheOldTreeIntoTheNewOne) {
    const Outcome made = Publish({"patch", "--key", keyFile_, "old", "new", "1537", "out"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(FileExists(archive_));
    EXPECT_EQ(VerifyBeside(archive_, "Ardenhold1537.zip"), SignatureCheck::kValid);

    // Only what changed, each folder before anything in it.
    const Outcome listing = RunProgram({"unzip", "-Z1", archive_}, dir_.path());
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "Ardenhold.exe\nFX/\nMaps/\nMaps/North/\nMaps/North/Vale/\nMaps/North/Vale/empty.txt\n"
              "Maps/North/Vale/vale.map\nUI/\nUI/icons/\nUI/icons/frost.dds\nUI/ui.hdr\n");
    // -tq checks every entry's CRC quietly, with status 0 when all are intact.
    EXPECT_EQ(RunProgram({"unzip", "-tq", archive_}, dir_.path()).status, 0);

    // What the players end with: the new tree, plus the files the archive cannot delete.
    Tree expected = ReadTree(new_);
    for (const char* kept : {"UI/old.png", "Retired/", "Retired/a.txt", "Retired/deeper/", "Retired/deeper/b.txt"})
        expected[kept] = ReadTree(old_)[kept];

    // Extraction runs over a copy of the old tree, as it would on a player's machine.
    fs::copy(old_, dir_ / "by-unzip", fs::copy_options::recursive);
    ASSERT_EQ(RunProgram({"unzip", "-oq", archive_, "-d", dir_ / "by-unzip"}, dir_.path()).status, 0);
    EXPECT_EQ(ReadTree(dir_ / "by-unzip"), expected);

    fs::copy(old_, dir_ / "by-launcher", fs::copy_options::recursive);
    {
        // ExtractArchive is given only the archive path and the result is read from the folder
        // made current here, so it unpacks relative to the working directory. The block restores
        // the previous directory before the tree is read.
        testsupport::ScopedChdir inGame(dir_ / "by-launcher");
        EXPECT_TRUE(launcher::ExtractArchive(archive_));
    }
    EXPECT_EQ(ReadTree(dir_ / "by-launcher"), expected);

    // The operator is told what stays behind.
    for (const char* gone : {"UI/old.png", "Retired/", "Retired/a.txt", "Retired/deeper/b.txt"})
        EXPECT_NE(made.err.find("  " + std::string(gone) + "\n"), std::string::npos) << gone << "\n" << made.err;
    EXPECT_NE(made.err.find("cannot delete"), std::string::npos);
}

TEST_F(PublishPatchTest, APublishedArchiveIsNeverReplaced) {
    ASSERT_EQ(Publish({"patch", "--key", keyFile_, "old", "new", "1537", "out"}).status, 0);
    const std::string archive = ReadFile(archive_);
    const std::string signature = ReadFile(archive_ + ".sig");
    // After this change, a rebuilt archive would differ, so an unchanged file proves nothing was
    // replaced.
    WriteFile(new_ + "/Readme.txt", "changed after publishing");
    const Outcome again = Publish({"patch", "--key", keyFile_, "old", "new", "1537", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(archive_), archive);
    EXPECT_EQ(ReadFile(archive_ + ".sig"), signature);
    // Exactly two entries remain, the archive and its signature, so a refused run leaves no
    // temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 2);  // no leftovers
}

TEST_F(PublishPatchTest, NamesAndVersionsFollowTheArchivesTheLauncherKnows) {
    // The archive is named from the prefix and the version padded to four digits: Frost and 42
    // give Frost0042.zip.
    ASSERT_EQ(Publish({"patch", "--key", keyFile_, "--prefix", "Frost", "old", "new", "42", "out"}).status, 0);
    EXPECT_EQ(VerifyBeside(out_ + "/Frost0042.zip", "Frost0042.zip"), SignatureCheck::kValid);

    // Unchanged trees still make an archive: it moves players to the version.
    const Outcome same = Publish({"patch", "--key", keyFile_, "new", "new", "1538", "out"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.err.find("no file was added or changed"), std::string::npos);
    // The directory stays changed until the test ends, and ExtractArchive is given a name relative
    // to out_.
    testsupport::ScopedChdir inOut(out_);
    EXPECT_TRUE(launcher::ExtractArchive("Ardenhold1538.zip"));
    EXPECT_EQ(VerifyBeside(out_ + "/Ardenhold1538.zip", "Ardenhold1538.zip"), SignatureCheck::kValid);

    // Versions must be whole numbers from 1 to 9999; zero, five digits, trailing letters, a sign
    // and an empty value are all refused.
    for (const char* version : {"0", "10000", "15x", "-1", ""})
        EXPECT_EQ(Publish({"patch", "--key", keyFile_, "old", "new", version, "out"}).status, 1) << version;
    // A prefix must be one non-empty name: a slash, an empty prefix or ".." are refused.
    for (const char* prefix : {"a/b", "", ".."})
        EXPECT_EQ(Publish({"patch", "--key", keyFile_, "--prefix", prefix, "old", "new", "1539", "out"}).status, 1)
            << prefix;
    EXPECT_EQ(Publish({"patch", "--key", keyFile_, "old", "absent", "1539", "out"}).status, 1);
    EXPECT_EQ(Publish({"patch", "--key", keyFile_, "old", "new", "1539", "absent"}).status, 1);
    // None of the failed runs above produced an archive for version 1539.
    EXPECT_FALSE(FileExists(out_ + "/Ardenhold1539.zip"));
}

TEST_F(PublishPatchTest, WhatAnArchiveCannotExpressIsRefused) {
    struct Case {
        const char* what;
        Tree oldTree;
        Tree newTree;
    };
    // A file turning into a folder, or a folder into a file, would need a deletion. The fourth
    // case uses a 602-character path made of three 200-character names.
    const Case cases[] = {
        {"a file becomes a folder", {{"UI", "file"}}, {{"UI/a.png", "x"}}},
        {"a folder becomes a file", {{"UI/a.png", "x"}}, {{"UI", "file"}}},
        {"a name with a backslash", {}, {{"UI\\a.png", "x"}}},
        {"a name too long to unpack", {}, {{std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), "x"}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own scratch folder, and its absolute paths are passed to the tool,
        // while "out" still resolves to out_.
        TempDir trees;
        MakeTree(trees / "old", c.oldTree);
        MakeTree(trees / "new", c.newTree);
        const Outcome run = Publish({"patch", "--key", keyFile_, trees / "old", trees / "new", "1600", "out"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err, "") << c.what;
        EXPECT_FALSE(FileExists(out_ + "/Ardenhold1600.zip")) << c.what;
        // out_ must stay completely empty, with no partial archive and no signature.
        EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 0) << c.what;
    }
}

}  // namespace
