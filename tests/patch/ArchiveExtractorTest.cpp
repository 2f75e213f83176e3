#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "PatchTestSupport.h"
#include "TestSupport.h"
#include "base/LauncherLog.h"
#include "patch/ArchiveExtractor.h"

#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// A game folder inside a scratch folder, so that anything written beside it would show.
class ExtractTest : public ::testing::Test {
protected:
    ExtractTest() {
        fs::create_directory(game_);
        fs::create_directory(archives_);
    }

    std::set<std::string> FilesUnder(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(item.path(), folder).string());
        return names;
    }

    // True when nothing but the game folder and the archive folder exists in the scratch folder.
    bool NothingBesideTheGame() const { return FilesUnder(root_.path()).size() == FilesUnder(game_).size() +
                                               FilesUnder(archives_).size() + 2; }

    // Writes a ZIP archive with Info-ZIP zip from a tree made of the entries (folder entries end in "/").
    void MakeInfoZip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                     bool deflated) {
        const std::string source = root_ / "source";
        fs::create_directories(source);
        std::vector<std::string> command = {"zip", "-q", "-r", deflated ? "-9" : "-0", archive};
        for (const auto& [name, content] : entries) {
            if (name.back() == '/')
                fs::create_directories(source + "/" + name);
            else
                WriteFile(source + "/" + name, content);
            if (name.find('/') == std::string::npos || name.find('/') == name.size() - 1)
                command.push_back(name);  // top-level names, in order; zip walks the folders itself
        }
        fs::remove(archive);
        patchtest::RunTool(command, source);
        fs::remove_all(source);
    }

    bool Extract(const std::string& archive) {
        testsupport::ScopedChdir inGame(game_);
        return launcher::ExtractArchive(archive);
    }

    testsupport::TempDir root_;
    const std::string game_ = root_ / "game";
    const std::string archives_ = root_ / "archives";
};

struct ToolCase {
    const char* maker;
    bool deflated;
};

class ExtractFromToolTest : public ExtractTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ExtractFromToolTest, UnpacksFoldersAndFilesOfEverySize) {
    const std::string big = patchtest::NoiseBytes(200000, 7) + std::string(50000, 'a');
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"top.txt", "top level\n"}, {"data/", ""},          {"data/sub/", ""},
        {"data/empty.txt", ""},     {"data/sub/big.bin", big}, {"data/sub/eight.bin", std::string(8192, 'x')}};
    const std::string archive = archives_ + "/patch1535.zip";
    if (std::string(GetParam().maker) == "zip")
        MakeInfoZip(archive, entries, GetParam().deflated);
    else
        patchtest::MakePythonZip(archive, entries, GetParam().deflated);
    fs::create_directory(game_ + "/data");  // a folder entry for a folder that is already there
    WriteFile(game_ + "/top.txt", "an older, longer top level file\n");

    ASSERT_TRUE(Extract(archive));
    for (const auto& [name, content] : entries) {
        if (name.back() == '/')
            EXPECT_TRUE(fs::is_directory(game_ + "/" + name)) << name;
        else
            EXPECT_EQ(ReadFile(game_ + "/" + name), content) << name;
    }
    EXPECT_EQ(FilesUnder(game_).size(), entries.size());
    EXPECT_TRUE(NothingBesideTheGame());
}

INSTANTIATE_TEST_SUITE_P(Archives, ExtractFromToolTest,
                         ::testing::Values(ToolCase{"zip", false}, ToolCase{"zip", true}, ToolCase{"python", false},
                                           ToolCase{"python", true}),
                         [](const auto& info) {
                             return std::string(info.param.maker) + (info.param.deflated ? "Deflated" : "Stored");
                         });

TEST_F(ExtractTest, EmptyArchiveSucceedsAndWritesNothing) {
    const std::string archive = archives_ + "/empty.zip";
    patchtest::MakePythonZip(archive, {}, false);
    ASSERT_TRUE(Extract(archive));
    EXPECT_TRUE(FilesUnder(game_).empty());
}

TEST_F(ExtractTest, FileInAFolderThatWasNeverMadeFails) {
    const std::string archive = archives_ + "/nofolder.zip";
    patchtest::MakePythonZip(archive, {{"first.txt", "1"}, {"missing/a.txt", "2"}, {"last.txt", "3"}}, true);
    EXPECT_FALSE(Extract(archive));
    EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"first.txt"}));
}

// The launcher's log for the length of a test, kept in memory.
class CapturedLog {
public:
    CapturedLog() : previous_(launcher::LauncherLog) {
        launcher::LauncherLog =
            std::make_shared<spdlog::logger>("captured", std::make_shared<spdlog::sinks::ostream_sink_st>(text_));
    }
    ~CapturedLog() { launcher::LauncherLog = previous_; }
    std::string Text() const { return text_.str(); }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream text_;
};

// What an operator reads in a player's log must name what to fix in the archive.
TEST_F(ExtractTest, FailuresNameTheirCauseInTheLog) {
    struct Case {
        const char* what;
        std::string pythonEntries;  // zipfile calls on the archive z
        std::string logged;
    };
    const Case cases[] = {
        {"a file whose folder has no entry", "z.writestr('readme.txt', '1'); z.writestr('Data/a.txt', '2')",
         "the folder Data does not exist; the archive needs a folder entry Data/ before the files in it"},
        {"a subfolder before its parent",
         "z.writestr('Data/Sub/', ''); z.writestr('Data/', ''); z.writestr('Data/Sub/a.txt', '2')",
         "the folder Data/Sub does not exist; the archive needs a folder entry Data/Sub/"},
        {"a bzip2 entry", "z.writestr('a.txt', 'x' * 1000, compress_type=zipfile.ZIP_BZIP2)",
         "Cannot unpack archive entry a.txt: it uses compression method 12 (bzip2); only stored (0) and deflate (8)"},
        {"an LZMA entry", "z.writestr('a.txt', 'x' * 1000, compress_type=zipfile.ZIP_LZMA)",
         "it uses compression method 14 (LZMA)"},
    };
    for (const auto& [what, pythonEntries, logged] : cases) {
        const std::string archive = archives_ + "/case.zip";
        fs::remove(archive);
        ASSERT_EQ(patchtest::RunTool({TEST_PYTHON, "-c",
                                      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: " + pythonEntries,
                                      archive}),
                  0)
            << what;
        CapturedLog log;
        EXPECT_FALSE(Extract(archive)) << what;
        EXPECT_NE(log.Text().find(logged), std::string::npos) << what << ":\n" << log.Text();
        fs::remove_all(game_);
        fs::create_directory(game_);
    }
}

// minizip opens an encrypted entry without a word and then reads scrambled bytes; the log must say why.
TEST_F(ExtractTest, EncryptedEntryFailsNamingTheCause) {
    const std::string source = root_ / "source";
    fs::create_directories(source);
    WriteFile(source + "/secret.txt", "only with the password\n");
    const std::string archive = archives_ + "/locked.zip";
    ASSERT_EQ(patchtest::RunTool({"zip", "-q", "-P", "secret", archive, "secret.txt"}, source), 0);

    CapturedLog log;
    EXPECT_FALSE(Extract(archive));
    EXPECT_NE(log.Text().find("Cannot unpack archive entry secret.txt: it is encrypted"), std::string::npos)
        << log.Text();
    EXPECT_TRUE(FilesUnder(game_).empty());
}

TEST_F(ExtractTest, MissingOrTruncatedArchiveFailsWithoutWriting) {
    const std::string archive = archives_ + "/cut.zip";
    patchtest::MakePythonZip(archive, {{"a.txt", patchtest::NoiseBytes(30000, 1)}, {"b.txt", "b"}}, false);
    const std::string whole = ReadFile(archive);
    WriteFile(archive, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(Extract(archive));
    EXPECT_FALSE(Extract(archives_ + "/absent.zip"));
    EXPECT_TRUE(FilesUnder(game_).empty());
}

// A flipped byte in an entry's data: the entry fails its checksum (or cannot be inflated), the extraction
// fails, and the file the entry would have replaced keeps its old content.
TEST_F(ExtractTest, DamagedEntryFailsAndKeepsTheOldFile) {
    for (const bool infoZip : {false, true}) {
        for (const bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(infoZip ? "zip " : "python ") + (deflated ? "deflated" : "stored"));
            const std::string archive = archives_ + "/damaged.zip";
            const std::string victim = patchtest::NoiseBytes(40000, 3);
            const std::vector<std::pair<std::string, std::string>> entries = {
                {"first.txt", "first"}, {"victim.bin", victim}, {"last.txt", "last"}};
            if (infoZip)
                MakeInfoZip(archive, entries, deflated);
            else
                patchtest::MakePythonZip(archive, entries, deflated);
            std::string bytes = ReadFile(archive);
            // The victim's data follows its name in the local header; 15000 bytes on lies well inside it.
            const auto header = bytes.find("victim.bin");
            ASSERT_NE(header, std::string::npos);
            ASSERT_LT(bytes.find("victim.bin", header + 1), std::string::npos);  // the directory lies further on
            bytes[header + 15000] ^= 0x5A;
            WriteFile(archive, bytes);
            WriteFile(game_ + "/victim.bin", "the good old file");

            EXPECT_FALSE(Extract(archive));
            EXPECT_EQ(ReadFile(game_ + "/victim.bin"), "the good old file");
            EXPECT_EQ(ReadFile(game_ + "/first.txt"), "first");
            EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"first.txt", "victim.bin"}));
            fs::remove(game_ + "/first.txt");
        }
    }
}

// A flipped byte anywhere in an entry's data: the extraction either fails and keeps the old file, or
// (should the damage leave the data unchanged) writes exactly the entry's content. A damaged deflate
// stream can end early, before the entry's size; that must fail too, not leave a short file.
TEST_F(ExtractTest, DamageAnywhereInTheDataNeverLeavesAWrongFile) {
    // Text with noise mixed in: deflate codes it all with Huffman tables, where a flip can end the stream.
    std::string content = patchtest::NoiseBytes(40000, 5);
    for (std::size_t i = 0; i < content.size(); ++i)
        if (i % 3 != 0) content[i] = static_cast<char>('a' + (i * 7) % 26);
    for (const bool infoZip : {false, true}) {
        for (const bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(infoZip ? "zip " : "python ") + (deflated ? "deflated" : "stored"));
            const std::string archive = archives_ + "/sweep.zip";
            const std::vector<std::pair<std::string, std::string>> entries = {{"victim.bin", content}};
            if (infoZip)
                MakeInfoZip(archive, entries, deflated);
            else
                patchtest::MakePythonZip(archive, entries, deflated);
            const std::string whole = ReadFile(archive);
            const auto dataStart = whole.find("victim.bin") + 10 + 64;  // past the name and any extra field
            const auto directory = whole.find("victim.bin", dataStart);
            ASSERT_LT(directory, whole.size());
            const std::size_t dataEnd = directory - 46;  // the directory entry's fixed part precedes the name
            int succeeded = 0;
            for (std::size_t at = dataStart; at < dataEnd; at += 509) {
                std::string bytes = whole;
                bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
                WriteFile(archive, bytes);
                WriteFile(game_ + "/victim.bin", "the good old file");
                if (Extract(archive)) {
                    ++succeeded;
                    const std::string written = ReadFile(game_ + "/victim.bin");
                    ASSERT_TRUE(written == content) << "flipped byte at " << at << ": " << written.size() << " bytes";
                } else {
                    ASSERT_EQ(ReadFile(game_ + "/victim.bin"), "the good old file") << "flipped byte at " << at;
                }
                ASSERT_EQ(FilesUnder(game_), (std::set<std::string>{"victim.bin"})) << "flipped byte at " << at;
            }
            EXPECT_LT(succeeded, 3);  // the damage is caught (almost) everywhere
        }
    }
}

TEST_F(ExtractTest, NamesReachingOutsideFailBeforeTheirEntryIsWritten) {
    testsupport::TempDir outside;
    std::string outsideWindows = outside.path();
    std::replace(outsideWindows.begin(), outsideWindows.end(), '/', '\\');
    const std::vector<std::string> names = {
        "../evil.txt",   "data/../../evil.txt",    outside / "abs.txt", outsideWindows + "\\abs.txt",
        "C:/evil.txt",   "c:evil.txt",             "..\\evil.txt",      "data\\..\\..\\evil.txt",
        "../newfolder/", "data/../../newfolder/", "..",                  "data/.."};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string archive = archives_ + "/hostile.zip";
        patchtest::MakePythonZip(archive, {{"data/", ""}, {"first.txt", "1"}, {name, "evil"}, {"after.txt", "2"}},
                                 false);
        // With a "C:" folder present, a drive-letter name that got through would land in it.
        fs::create_directory(game_ + "/C:");
        EXPECT_FALSE(Extract(archive));
        EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"C:", "data", "first.txt"}));
        EXPECT_TRUE(NothingBesideTheGame());
        EXPECT_TRUE(fs::is_empty(outside.path()));
        fs::remove_all(game_);
        fs::create_directory(game_);
    }
}

TEST(EntryNames, UnsafeNamesAreRecognised) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.txt", false},       {"ui/sub/a.dds", false}, {"a..b.txt", false},     {"..hidden", false},
        {"dir/", false},        {"ab:c", false},         {"", false},             {"..", true},
        {"../a", true},         {"a/..", true},          {"a/../b", true},        {"a\\..\\b", true},
        {"/etc/passwd", true},  {"\\a", true},           {"C:a", true},           {"z:/a", true}};
    for (const auto& [name, unsafe] : cases) EXPECT_EQ(launcher::IsUnsafeEntryName(name), unsafe) << name;
}

TEST_F(ExtractTest, NameLongerThanTheBufferFails) {
    const std::string archive = archives_ + "/longname.zip";
    patchtest::MakePythonZip(archive, {{"first.txt", "1"}, {std::string(200, 'a') + "/" + std::string(400, 'b'), "x"}},
                             false);
    EXPECT_FALSE(Extract(archive));
    EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"first.txt"}));
}

// Names up to 511 bytes fit the name buffer; a 512-byte one fails rather than land under its first 511 bytes.
TEST_F(ExtractTest, NameOf511BytesIsWrittenAndOneOf512Fails) {
    const std::string folders = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    const std::string longest = folders + std::string(109, 'c');
    const std::string tooLong = folders + std::string(110, 'd');
    ASSERT_EQ(longest.size(), 511u);
    ASSERT_EQ(tooLong.size(), 512u);
    const std::string archive = archives_ + "/names.zip";
    patchtest::MakePythonZip(archive,
                             {{std::string(200, 'a') + "/", ""}, {folders, ""}, {longest, "fits"}, {tooLong, "cut"}},
                             false);
    EXPECT_FALSE(Extract(archive));
    EXPECT_EQ(ReadFile(game_ + "/" + longest), "fits");
    EXPECT_EQ(FilesUnder(game_ + "/" + folders), (std::set<std::string>{std::string(109, 'c')}));
}

TEST_F(ExtractTest, TargetThatIsAFolderFails) {
    const std::string archive = archives_ + "/folder.zip";
    patchtest::MakePythonZip(archive, {{"thing", "x"}, {"after.txt", "2"}}, false);
    fs::create_directory(game_ + "/thing");
    EXPECT_FALSE(Extract(archive));
    EXPECT_TRUE(fs::is_directory(game_ + "/thing"));
    EXPECT_FALSE(FileExists(game_ + "/after.txt"));
}

// A target that cannot be written but can be read stays as it is; the entries after it are still written.
TEST_F(ExtractTest, UnwritableTargetIsLeftAndTheRestIsWritten) {
    const std::string archive = archives_ + "/busy.zip";
    patchtest::MakePythonZip(archive, {{"before.txt", "1"}, {"Game.exe", "new game"}, {"after.txt", "2"}}, true);

    // A running executable cannot be opened for writing by anyone, root included.
    fs::copy_file("/bin/sleep", game_ + "/Game.exe");
    fs::permissions(game_ + "/Game.exe", fs::perms::owner_exec, fs::perm_options::add);
    const std::string original = ReadFile(game_ + "/Game.exe");
    {
        testsupport::ChildProcess running({game_ + "/Game.exe", "60"});
        ASSERT_TRUE(Extract(archive));
        EXPECT_TRUE(running.Running());
    }
    EXPECT_EQ(ReadFile(game_ + "/Game.exe"), original);
    EXPECT_EQ(ReadFile(game_ + "/before.txt"), "1");
    EXPECT_EQ(ReadFile(game_ + "/after.txt"), "2");

    // A read-only file holds only for users without the right to override it.
    if (::geteuid() != 0) {
        fs::remove_all(game_);
        fs::create_directory(game_);
        WriteFile(game_ + "/Game.exe", "old game");
        ::chmod((game_ + "/Game.exe").c_str(), 0444);
        ASSERT_TRUE(Extract(archive));
        EXPECT_EQ(ReadFile(game_ + "/Game.exe"), "old game");
        EXPECT_EQ(ReadFile(game_ + "/after.txt"), "2");
    }
}

// The entry of a target that stays as it is is still read to its end and checked: damage there fails.
TEST_F(ExtractTest, DamagedEntryOfAnUnwritableTargetFails) {
    const std::string archive = archives_ + "/busy-damaged.zip";
    patchtest::MakePythonZip(archive, {{"Game.exe", patchtest::NoiseBytes(20000, 9)}, {"after.txt", "2"}}, false);
    std::string bytes = ReadFile(archive);
    bytes[bytes.find("Game.exe") + 8 + 10000] ^= 0x5A;  // inside the stored data
    WriteFile(archive, bytes);

    fs::copy_file("/bin/sleep", game_ + "/Game.exe");
    fs::permissions(game_ + "/Game.exe", fs::perms::owner_exec, fs::perm_options::add);
    const std::string original = ReadFile(game_ + "/Game.exe");
    {
        testsupport::ChildProcess running({game_ + "/Game.exe", "60"});
        EXPECT_FALSE(Extract(archive));
    }
    EXPECT_EQ(ReadFile(game_ + "/Game.exe"), original);
    EXPECT_FALSE(FileExists(game_ + "/after.txt"));
}

// Stored data with one byte flipped: the archive as it is, and the damaged copy.
std::pair<std::string, std::string> GoodAndDamaged(const std::string& archive, const std::string& name,
                                                   const std::vector<std::pair<std::string, std::string>>& entries) {
    patchtest::MakePythonZip(archive, entries, false);
    const std::string good = ReadFile(archive);
    std::string damaged = good;
    const auto header = damaged.find(name);
    damaged[header + name.size() + 600] ^= 0x5A;  // inside the entry's stored data
    return {good, damaged};
}

// A name near the longest a folder allows: the file that replaces it is written under a short name, so
// damaged data never touches the old file and good data still replaces it.
TEST_F(ExtractTest, LongestNamesAreReplacedThroughAShortSibling) {
    for (const std::size_t length : {244u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".bin";
        const std::string content = patchtest::NoiseBytes(1200, 11);
        const std::string archive = archives_ + "/long.zip";
        const auto [good, damaged] = GoodAndDamaged(archive, name, {{"first.txt", "first"}, {name, content}});
        WriteFile(game_ + "/" + name, "the good old file");

        WriteFile(archive, damaged);
        EXPECT_FALSE(Extract(archive));
        EXPECT_EQ(ReadFile(game_ + "/" + name), "the good old file");
        EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"first.txt", name}));

        WriteFile(archive, good);
        EXPECT_TRUE(Extract(archive));
        EXPECT_EQ(ReadFile(game_ + "/" + name), content);
        EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"first.txt", name}));
        EXPECT_TRUE(NothingBesideTheGame());
        fs::remove_all(game_);
        fs::create_directory(game_);
    }
}

// The player may write the target but not create files in its folder: no file can be made beside it,
// so the extraction fails and the old file stays exactly as it was, whether the data is good or not.
TEST_F(ExtractTest, FolderWithNoRoomBesideTheTargetFailsAndKeepsTheOldFile) {
    const std::string name = "locked/victim.bin";
    const std::string archive = archives_ + "/locked.zip";
    const auto [good, damaged] = GoodAndDamaged(archive, name, {{name, patchtest::NoiseBytes(1200, 12)}});
    const std::string victim = game_ + "/" + name;
    fs::create_directory(game_ + "/locked");
    WriteFile(victim, "the good old file");
    const auto player = testsupport::Player();
    ASSERT_EQ(::chown(victim.c_str(), player.uid, player.gid), 0);
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((game_ + "/locked").c_str(), 0555), 0);
    for (const auto& folder : {root_.path(), game_, archives_}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    for (const auto* bytes : {&good, &damaged}) {
        SCOPED_TRACE(bytes == &good ? "good data" : "damaged data");
        WriteFile(archive, *bytes);
        const int result = testsupport::RunAsPlayer([&] {
            if (::chdir(game_.c_str()) != 0) return 2;
            return launcher::ExtractArchive(archive) ? 0 : 1;
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ReadFile(victim), "the good old file");
        EXPECT_EQ(FilesUnder(game_), (std::set<std::string>{"locked", name}));
    }
}

// Files left beside their targets by a launcher that died while unpacking are removed by the next
// extraction that writes into their folder; names that only look alike are game files and stay.
TEST_F(ExtractTest, LeftoversOfADeadExtractionGoWithTheNextOneIntoTheirFolder) {
    const std::vector<std::string> leftovers = {".replacing-4242-0", "UI/a.dds.unpacking-4242-1",
                                                "UI/.replacing-4242-2", "UI/sub/.replacing-1-99"};
    const std::vector<std::string> lookAlikes = {"UI/notes.unpacking-1-x", "UI/.replacing-", "UI/replacing-1-2",
                                                 "UI/.replacing-1-2.dds", "UI/unpacking-1-2"};
    fs::create_directories(game_ + "/UI/sub");
    for (const auto& name : leftovers) WriteFile(game_ + "/" + name, "half written");
    for (const auto& name : lookAlikes) WriteFile(game_ + "/" + name, "a game file");
    const std::string archive = archives_ + "/after-a-kill.zip";
    patchtest::MakePythonZip(archive, {{"top.txt", "t"}, {"UI/new.dds", "n"}, {"UI/sub/deep.dds", "d"}}, true);

    ASSERT_TRUE(Extract(archive));
    for (const auto& name : leftovers) EXPECT_FALSE(FileExists(game_ + "/" + name)) << name;
    for (const auto& name : lookAlikes) EXPECT_EQ(ReadFile(game_ + "/" + name), "a game file") << name;
    EXPECT_EQ(ReadFile(game_ + "/UI/sub/deep.dds"), "d");
}

TEST_F(ExtractTest, ReplacedFileKeepsItsPermissionBits) {
    const std::string archive = archives_ + "/script.zip";
    patchtest::MakePythonZip(archive, {{"run.sh", "#!/bin/sh\necho new\n"}}, false);
    WriteFile(game_ + "/run.sh", "#!/bin/sh\necho old\n");
    ::chmod((game_ + "/run.sh").c_str(), 0750);
    ASSERT_TRUE(Extract(archive));
    EXPECT_EQ(ReadFile(game_ + "/run.sh"), "#!/bin/sh\necho new\n");
    struct stat info {};
    ASSERT_EQ(::stat((game_ + "/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

}  // namespace
