#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "PatchTestSupport.h"
#include "TestSupport.h"
#include "patch/ResourceIndex.h"
#include "patch/ResourcePacker.h"

namespace {

using patchtest::EncodeIndex;
using patchtest::Entry;
using patchtest::ParseIndex;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// A game folder as the working directory, and a packer that never sees a running game client.
class PackerTest : public ::testing::Test {
protected:
    PackerTest() : inGame_(game_.path()) {
        packer_.SetGameClientControl([] { return false; }, [] { ADD_FAILURE() << "no game client to close"; });
    }

    void Put(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
    }

    // Writes an archive pair whose entries point at their contents, back to back in the data file.
    void PutPair(const std::string& folder, const std::string& index,
                 const std::vector<std::pair<std::string, std::string>>& entries, const std::string& tail = "") {
        std::vector<Entry> encoded;
        std::string data;
        for (const auto& [name, content] : entries) {
            encoded.push_back({name, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(content.size())});
            data += content;
        }
        fs::create_directories(folder);
        WriteFile(folder + "/" + index + ".hdr", EncodeIndex(static_cast<std::uint32_t>(encoded.size()), encoded) + tail);
        WriteFile(folder + "/" + index + ".src", data);
    }

    // The counted entries of a pair as name -> the bytes they point at; fails when the pair is not whole.
    std::vector<std::pair<std::string, std::string>> PairContent(const std::string& folder, const std::string& index) {
        const std::string indexBytes = ReadFile(folder + "/" + index + ".hdr");
        const std::string data = ReadFile(folder + "/" + index + ".src");
        const auto parsed = ParseIndex(indexBytes);
        EXPECT_TRUE(parsed.whole);
        EXPECT_EQ(parsed.end, indexBytes.size()) << "bytes beyond the counted entries";
        std::vector<std::pair<std::string, std::string>> content;
        for (const auto& entry : parsed.entries) content.emplace_back(entry.name, patchtest::EntryBytes(data, entry));
        return content;
    }

    testsupport::TempDir game_;
    testsupport::ScopedChdir inGame_;
    launcher::ResourcePacker packer_;
    // Packs all four folders, noting each folder announced as packed.
    void PackAll() {
        packer_.PackAllFolders([this](const launcher::ResourceFolder& folder) { announced_.push_back(folder.folder); });
    }

    std::vector<std::string> announced_;
};

TEST_F(PackerTest, FirstPackWritesThePairByteForByte) {
    Put("UI/sub/b.dds", "xy");
    PackAll();

    const std::string expected = std::string("\x01\x00\x00\x00\x09\x00\x00\x00", 8) + "sub\\b.dds" +
                                 std::string("\x00\x00\x00\x00\x02\x00\x00\x00", 8);
    EXPECT_EQ(ReadFile("UI/ui.hdr"), expected);
    EXPECT_EQ(ReadFile("UI/ui.src"), "xy");
    EXPECT_FALSE(FileExists("UI/sub/b.dds"));
    EXPECT_TRUE(fs::is_directory("UI/sub"));
    // Every missing index is made with count 0, and all four folders with the first of them.
    for (const char* index : {"Object/object.hdr", "Item/item.hdr", "FX/fx.hdr"})
        EXPECT_EQ(ReadFile(index), std::string(4, '\0')) << index;
    EXPECT_THAT(announced_, ::testing::ElementsAre("UI"));
}

TEST_F(PackerTest, EachFolderWithLooseFilesIsAnnouncedInOrder) {
    Put("FX/spark.fx", "1");
    Put("Item/sword.itm", "2");
    Put("Object/readme", "no dot, stays");
    PackAll();
    EXPECT_THAT(announced_, ::testing::ElementsAre("Item", "FX"));
    EXPECT_EQ(ReadFile("Object/object.hdr"), std::string(4, '\0'));
    EXPECT_EQ(ReadFile("Object/object.src"), "");
    EXPECT_TRUE(FileExists("Object/readme"));
}

struct PackCase {
    const char* title;
    std::vector<std::pair<std::string, std::string>> existing;  // entries of UI/ui.hdr before packing
    std::string indexTail;                                      // bytes after the counted entries
    std::string rawIndex;  // when not empty: the whole index file instead, with an empty data file
    std::vector<std::vector<std::pair<std::string, std::string>>> passes;  // loose files per pack
    std::vector<std::pair<std::string, std::string>> expected;             // counted entries afterwards
    std::string expectedData;                                              // the whole data file afterwards
    std::vector<std::string> staysLoose;
};

void PrintTo(const PackCase& c, std::ostream* out) { *out << c.title; }

class PackCaseTest : public PackerTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackCaseTest, PairAndLooseFilesEndAsExpected) {
    const auto& c = GetParam();
    if (!c.rawIndex.empty()) {
        fs::create_directories("UI");
        WriteFile("UI/ui.hdr", c.rawIndex);
        WriteFile("UI/ui.src", "");
    } else if (!c.existing.empty() || !c.indexTail.empty()) {
        PutPair("UI", "ui", c.existing, c.indexTail);
    }
    for (const auto& pass : c.passes) {
        for (const auto& [path, content] : pass) Put(path, content);
        PackAll();
    }
    EXPECT_EQ(PairContent("UI", "ui"), c.expected);
    EXPECT_EQ(ReadFile("UI/ui.src"), c.expectedData);
    for (const auto& path : c.staysLoose) EXPECT_TRUE(FileExists(path)) << path;
    for (const auto& pass : c.passes)
        for (const auto& [path, content] : pass)
            if (std::find(c.staysLoose.begin(), c.staysLoose.end(), path) == c.staysLoose.end()) {
                EXPECT_FALSE(FileExists(path)) << path;
            }
}

// A pack killed while appending leaves bytes no entry points at; the loose file is still there and is packed
// again. The data file then holds each resource once, as if the first pack had never started.
TEST_F(PackerTest, BytesNoEntryPointsAtAreCutOffBeforeTheirFileIsPackedAgain) {
    struct Case {
        const char* how;
        bool indexExists;
    };
    for (const Case c : {Case{"an index with entries", true}, Case{"a first pack, the index just made", false}}) {
        SCOPED_TRACE(c.how);
        fs::remove_all("UI");
        std::string before;
        if (c.indexExists) {
            PutPair("UI", "ui", {{"kept.txt", "kept"}}, "");
            before = "kept";
        } else {
            fs::create_directories("UI");
        }
        WriteFile("UI/ui.src", before + "ne");  // the start of new.txt, appended by a pack that died
        Put("UI/new.txt", "new");
        PackAll();
        EXPECT_EQ(ReadFile("UI/ui.src"), before + "new");
        std::vector<std::pair<std::string, std::string>> expected;
        if (c.indexExists) expected.push_back({"kept.txt", "kept"});
        expected.push_back({"new.txt", "new"});
        EXPECT_EQ(PairContent("UI", "ui"), expected);
        EXPECT_FALSE(FileExists("UI/new.txt"));
    }
}

// Bytes past the last entry that are not the start of a loose file about to be packed came from elsewhere
// (an index lost and made anew over a full data file, a pair written by another tool): they stay.
TEST_F(PackerTest, BytesNoEntryPointsAtThatNoLooseFileBeganAreKept) {
    struct Case {
        const char* how;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string data;
    };
    const std::string resources = "every resource of the game";
    for (const Case& c : {Case{"an index made anew over a full data file", {}, resources},
                          Case{"an index that covers part of its data file", {{"kept.txt", "kept"}}, "kept" + resources},
                          Case{"bytes that go on past the loose file's content", {}, "newer"}}) {
        SCOPED_TRACE(c.how);
        fs::remove_all("UI");
        PutPair("UI", "ui", c.entries, "");
        WriteFile("UI/ui.src", c.data);
        Put("UI/new.txt", "new");
        PackAll();
        EXPECT_EQ(ReadFile("UI/ui.src"), c.data + "new");
        auto expected = c.entries;
        expected.push_back({"new.txt", "new"});
        EXPECT_EQ(PairContent("UI", "ui"), expected);
        EXPECT_FALSE(FileExists("UI/new.txt"));
    }
}

const std::string kEntryBeyondCount = EncodeIndex(0, {{"lost.txt", 0, 3}}).substr(4);

INSTANTIATE_TEST_SUITE_P(
    Cases, PackCaseTest,
    ::testing::Values(
        PackCase{"OtherCaseUpdatesTheEntryAndKeepsItsSpelling",
                 {{"Tex\\Stone.DDS", "old"}},
                 "",
                 "",
                 {{{"UI/tex/stone.dds", "newer"}}},
                 {{"Tex\\Stone.DDS", "newer"}},
                 "oldnewer",
                 {}},
        PackCase{"OfTwoEntriesWhoseNamesDifferInCaseOnlyTheFirstIsUpdated",
                 {{"Tex\\Stone.dds", "one"}, {"TEX\\STONE.DDS", "two"}},
                 "",
                 "",
                 {{{"UI/tex/stone.DDS", "new"}}},
                 {{"Tex\\Stone.dds", "new"}, {"TEX\\STONE.DDS", "two"}},
                 "onetwonew",
                 {}},
        PackCase{"TopLevelNameOfASubFolderEntryGetsItsOwnEntry",
                 {{"sub\\a.txt", "deep"}},
                 "",
                 "",
                 {{{"UI/a.txt", "top"}}},
                 {{"sub\\a.txt", "deep"}, {"a.txt", "top"}},
                 "deeptop",
                 {}},
        PackCase{"PackingTwiceAppendsTwice",
                 {},
                 "",
                 "",
                 {{{"UI/a.txt", "first"}}, {{"UI/a.txt", "second"}}},
                 {{"a.txt", "second"}},
                 "firstsecond",
                 {}},
        PackCase{"NamesWithoutADotOrWithPairExtensionsAreNeverTouched",
                 {},
                 "",
                 "",
                 {{{"UI/README", "r"},
                   {"UI/old.hdr.bak", "h"},
                   {"UI/x.src.txt", "s"},
                   {"UI/sub/notes", "n"},
                   {"UI/ok.txt", "ok"}}},
                 {{"ok.txt", "ok"}},
                 "ok",
                 {"UI/README", "UI/old.hdr.bak", "UI/x.src.txt", "UI/sub/notes"}},
        PackCase{"LeftoversOfADeadExtractionAreNeverPacked",
                 {},
                 "",
                 "",
                 {{{"UI/a.dds.unpacking-4242-0", "half"}, {"UI/sub/.replacing-4242-1", "half"}, {"UI/ok.txt", "ok"}}},
                 {{"ok.txt", "ok"}},
                 "ok",
                 {"UI/a.dds.unpacking-4242-0", "UI/sub/.replacing-4242-1"}},
        PackCase{"EntriesBeyondTheCountAreDropped",
                 {{"kept.txt", "kept"}},
                 kEntryBeyondCount,
                 "",
                 {{{"UI/new.txt", "new"}}},
                 {{"kept.txt", "kept"}, {"new.txt", "new"}},
                 "keptnew",
                 {}},
        PackCase{"IndexShorterThanItsCountKeepsTheWholeEntries",
                 {},
                 "",
                 std::string("\x05\x00\x00\x00", 4) + EncodeIndex(0, {{"whole.txt", 0, 0}}).substr(4) + "\x07\x00",
                 {{{"UI/new.txt", "new"}}},
                 {{"whole.txt", ""}, {"new.txt", "new"}},
                 "new",
                 {}},
        PackCase{"IndexShorterThanFourBytesCountsAsEmpty",
                 {},
                 "",
                 std::string("\x01\x00", 2),
                 {{{"UI/new.txt", "new"}}},
                 {{"new.txt", "new"}},
                 "new",
                 {}}),
    [](const auto& info) { return std::string(info.param.title); });

// A large index and more new files than go to the index in one write: every loose file finds its own
// entry in any letter case, and the new ones are added after the others, each once, all counted.
TEST_F(PackerTest, LargeIndexUpdatesItsOwnEntriesAndAddsManyNewOnes) {
    std::vector<std::pair<std::string, std::string>> existing;
    for (int i = 0; i < 3000; ++i)
        existing.emplace_back("Dir" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".dat", "o" + std::to_string(i));
    PutPair("UI", "ui", existing);
    auto expected = existing;
    for (int i = 0; i < 3000; i += 10) {
        Put("UI/DIR" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".DAT", "u" + std::to_string(i));
        expected[static_cast<std::size_t>(i)].second = "u" + std::to_string(i);
    }
    for (int i = 0; i < 700; ++i) Put("UI/added/n" + std::to_string(i) + ".dat", "n" + std::to_string(i));
    PackAll();

    const auto content = PairContent("UI", "ui");
    ASSERT_EQ(content.size(), 3700u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), content.begin()));
    std::vector<std::string> added;
    for (std::size_t k = 3000; k < content.size(); ++k) {
        const auto& [name, bytes] = content[k];
        ASSERT_EQ(name.rfind("added\\n", 0), 0u) << name;
        EXPECT_EQ(bytes, "n" + name.substr(7, name.size() - 11)) << name;
        added.push_back(name);
    }
    EXPECT_EQ(added.size(), 700u);
    EXPECT_EQ(std::set<std::string>(added.begin(), added.end()).size(), 700u) << "each new file has one entry";
    std::vector<std::string> listed;
    for (const auto& file : fs::recursive_directory_iterator("UI"))
        if (file.is_regular_file()) listed.push_back(file.path().filename().string());
    EXPECT_THAT(listed, ::testing::UnorderedElementsAre("ui.hdr", "ui.src"));
}

TEST_F(PackerTest, IndexShorterThanFourBytesIsMadeAgainEvenWithNothingLoose) {
    fs::create_directories("UI");
    WriteFile("UI/ui.hdr", "\x01");
    WriteFile("UI/ui.src", "kept");
    PackAll();
    EXPECT_EQ(ReadFile("UI/ui.hdr"), std::string(4, '\0'));
    EXPECT_EQ(ReadFile("UI/ui.src"), "kept");
    EXPECT_FALSE(FileExists("UI/ui.hdr.creating"));
}

TEST(ResourcePackerNames, EntryNameIsThePathBelowTheResourceFolder) {
    EXPECT_EQ(launcher::ResourcePacker::EntryName("UI/a.txt"), "a.txt");
    EXPECT_EQ(launcher::ResourcePacker::EntryName("UI/sub/deep/b.dds"), "sub\\deep\\b.dds");
    EXPECT_EQ(launcher::ResourcePacker::EntryName("loose.txt"), "loose.txt");
}

TEST_F(PackerTest, SubFolderFilesAreCollectedRightAfterTheirFolder) {
    Put("UI/a/1.txt", "");
    Put("UI/a/b/2.txt", "");
    Put("UI/c.txt", "");
    Put("UI/a/3.txt", "");
    packer_.CollectLooseFiles("UI");
    std::vector<std::string> paths;
    for (const auto& file : packer_.fileList()) paths.push_back(file.path);
    ASSERT_EQ(paths.size(), 4u);
    // The files under UI/a stand together, the one under UI/a/b among them.
    const auto first = std::find_if(paths.begin(), paths.end(), [](const auto& p) { return p.rfind("UI/a/", 0) == 0; });
    ASSERT_NE(first, paths.end());
    EXPECT_EQ(std::count_if(first, first + std::min<std::ptrdiff_t>(3, paths.end() - first),
                            [](const auto& p) { return p.rfind("UI/a/", 0) == 0; }),
              3);
}

// The collected order is the folder listing's own, each sub-folder walked where it is listed: folders
// and files mixed at several levels, so that walking sub-folders before or after the files shows.
TEST_F(PackerTest, CollectionOrderIsTheListingWithSubFoldersWalkedInPlace) {
    for (const char* folder : {"UI", "UI/d1", "UI/d2", "UI/d1/e1", "UI/d1/e2"})
        for (int i = 0; i < 4; ++i) Put(std::string(folder) + "/f" + std::to_string(i) + ".txt", "");
    fs::create_directories("UI/d2/empty");
    Put("UI/d1/e2/x/y/z.txt", "");

    std::vector<std::string> expected;
    std::function<void(const std::string&)> walk = [&](const std::string& folder) {
        for (const auto& item : fs::directory_iterator(folder)) {  // the system's listing order
            const std::string path = folder + "/" + item.path().filename().string();
            if (item.is_directory())
                walk(path);
            else
                expected.push_back(path);
        }
    };
    walk("UI");

    packer_.CollectLooseFiles("UI");
    std::vector<std::string> paths;
    for (const auto& file : packer_.fileList()) paths.push_back(file.path);
    EXPECT_EQ(paths, expected);
}

TEST_F(PackerTest, FolderThatCannotBeListedIsReportedOnStandardOutput) {
    WriteFile("UI", "a file where the folder should be");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(packer_.PrepareFolder(launcher::kResourceFolders[0]));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Path not found: [UI]\n");
}

TEST_F(PackerTest, UnreadableLooseFileStaysAndTheRestIsPacked) {
    Put("UI/a.txt", "a");
    Put("UI/b.txt", "b");
    ASSERT_TRUE(packer_.PrepareFolder(launcher::kResourceFolders[0]));
    fs::remove("UI/a.txt");
    fs::create_directory("UI/a.txt");  // now neither readable as a file nor deletable as one
    packer_.PackFolder(launcher::kResourceFolders[0]);
    EXPECT_EQ(PairContent("UI", "ui"), (std::vector<std::pair<std::string, std::string>>{{"b.txt", "b"}}));
    EXPECT_TRUE(fs::is_directory("UI/a.txt"));
}

TEST_F(PackerTest, RunningGameClientIsClosedBeforePacking) {
    int closed = 0;
    packer_.SetGameClientControl([] { return true; }, [&] { ++closed; });
    Put("UI/a.txt", "a");
    EXPECT_TRUE(packer_.PrepareFolder(launcher::kResourceFolders[0]));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(packer_.PrepareFolder(launcher::kResourceFolders[1]));  // nothing loose: nothing closed
    EXPECT_EQ(closed, 1);
}

// The launcher ends there (its hook); the packer itself leaves the folder as it is and goes on.
TEST_F(PackerTest, DataFileThatCannotBeOpenedRunsTheHookAndLeavesTheFolder) {
    Put("Object/a.obj", "packed before the failure");
    Put("Item/b.itm", "b");
    fs::create_directories("Item/item.src");  // a folder cannot be opened for appending
    Put("FX/c.fx", "packed after the failure");
    std::vector<std::string> failed;
    packer_.SetDataFileFailureHook([&](const launcher::ResourceFolder& folder) { failed.push_back(folder.folder); });
    PackAll();
    EXPECT_THAT(failed, ::testing::ElementsAre("Item"));
    EXPECT_THAT(announced_, ::testing::ElementsAre("Object", "FX"));
    EXPECT_EQ(PairContent("Object", "object"),
              (std::vector<std::pair<std::string, std::string>>{{"a.obj", "packed before the failure"}}));
    EXPECT_TRUE(FileExists("Item/b.itm"));
    EXPECT_EQ(PairContent("FX", "fx"), (std::vector<std::pair<std::string, std::string>>{{"c.fx", "packed after the failure"}}));
}

// Any bytes at all as an index: reading stays inside them, and a pack over them leaves a whole pair.
TEST_F(PackerTest, IndexOfAnyContentIsReadInsideItsBytes) {
    std::mt19937 random(20261215);
    std::vector<std::string> images = {"", "\xff\xff\xff\xff", std::string("\x02\x00\x00\x00\xff\xff\xff\xff", 8),
                                       std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 11)};
    for (int i = 0; i < 400; ++i) {
        std::string image = patchtest::NoiseBytes(random() % 64, static_cast<unsigned>(i));
        // Small counts and name lengths make the walk go further than noise alone would.
        if (image.size() >= 4) image[0] = static_cast<char>(random() % 4), image[1] = image[2] = image[3] = 0;
        if (image.size() >= 8) image[4] = static_cast<char>(random() % 16), image[5] = image[6] = image[7] = 0;
        images.push_back(image);
    }
    for (const auto& image : images) {
        // Exactly the bytes on the heap (a std::string keeps short texts inside itself and ends with a
        // zero), so that a read past them is caught by the sanitizer.
        const auto exact = std::make_unique<char[]>(image.size());
        std::copy(image.begin(), image.end(), exact.get());
        const std::string_view bytes(exact.get(), image.size());
        const std::string& copy = image;
        const launcher::ResourceIndex index(bytes);
        for (const auto& entry : index.entries()) {
            ASSERT_LE(entry.OffsetFieldPosition() + 8, copy.size());
            const auto found = index.Find(std::string(entry.name));
            ASSERT_TRUE(found.has_value());
            EXPECT_LE(found->position, entry.position);
        }
        EXPECT_FALSE(index.Find("no such name").has_value());
        EXPECT_EQ(index.consistent(), ParseIndex(copy).whole && copy.size() >= 4 && ParseIndex(copy).end == copy.size());
    }
    for (std::size_t i = 0; i < 40; ++i) {
        fs::create_directories("UI");
        WriteFile("UI/ui.hdr", images[i]);
        Put("UI/new.txt", "new");
        PackAll();
        const auto content = PairContent("UI", "ui");
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content.back(), (std::pair<std::string, std::string>{"new.txt", "new"}));
        fs::remove_all("UI");
    }
}

// Letters match in either case over the whole alphabet; characters outside the letters that differ
// from each other only by the bit that separates upper and lower case are different characters.
TEST(ResourceIndexLookUp, LettersMatchInEitherCaseAndNothingElseDoes) {
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string image = EncodeIndex(2, {{"Tex\\" + upper + ".DDS", 0, 1}, {"tex\\" + lower + ".tga", 1, 2}});
    const launcher::ResourceIndex index(image);
    const auto found = index.Find("TEX\\" + lower + ".dds");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, 0u);
    const auto other = index.Find("tex\\" + upper + ".TGA");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->offset, 1u);

    const std::pair<char, char> caseBitOnly[] = {{'@', '`'}, {'[', '{'}, {'\\', '|'}, {']', '}'},
                                                 {'^', '~'},  {'_', '\x7f'}};
    for (const auto& [a, b] : caseBitOnly) {
        ASSERT_EQ(a ^ b, 0x20);
        for (const auto& [stored, asked] : {std::pair{a, b}, std::pair{b, a}}) {
            SCOPED_TRACE(std::string("stored ") + stored + ", asked " + asked);
            const std::string singleImage = EncodeIndex(1, {{std::string("a") + stored + ".txt", 0, 1}});
            const launcher::ResourceIndex single(singleImage);
            EXPECT_TRUE(single.Find(std::string("A") + stored + ".TXT").has_value());
            EXPECT_FALSE(single.Find(std::string("a") + asked + ".txt").has_value());
        }
    }
}

}  // namespace
