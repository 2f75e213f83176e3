#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "PatchTestSupport.h"
#include "TestSupport.h"

namespace {

using patchtest::EncodeIndex;
using patchtest::Entry;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

struct PairFiles {
    std::string folder;
    std::string index;
    std::string data;
};
const PairFiles kPairs[] = {{"UI", "UI/ui.hdr", "UI/ui.src"},
                            {"Object", "Object/object.hdr", "Object/object.src"},
                            {"Item", "Item/item.hdr", "Item/item.src"},
                            {"FX", "FX/fx.hdr", "FX/fx.src"}};

// A game folder with an existing pair in UI (one of its entries to be replaced under another letter case),
// missing pairs elsewhere, small files, files larger than one copy step, and files that are never packed.
class PackKillTest : public ::testing::Test {
protected:
    PackKillTest() {
        loose_ = {{"UI/tex/stone.dds", "stone-new"},
                  {"UI/new1.txt", "n1"},
                  {"UI/big.bin", patchtest::NoiseBytes(150000, 11)},
                  {"UI/sub/deep.txt", "deep"},
                  {"Object/a.obj", "obj"},
                  {"FX/sub/z.fx", patchtest::NoiseBytes(70000, 12)}};
        neverPacked_ = {{"UI/README", "readme"}, {"Item/notes.hdr.txt", "notes"}};
        existing_ = {{"old.txt", "old-1"}, {"Tex\\Stone.dds", "stone-old"}};
    }

    void BuildGame(const std::string& game) const {
        fs::create_directories(game + "/UI");
        std::vector<Entry> entries;
        std::string data;
        for (const auto& [name, content] : existing_) {
            entries.push_back({name, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(content.size())});
            data += content;
        }
        WriteFile(game + "/UI/ui.hdr", EncodeIndex(static_cast<std::uint32_t>(entries.size()), entries));
        WriteFile(game + "/UI/ui.src", data);
        for (const auto& files : {loose_, neverPacked_})
            for (const auto& [path, content] : files) {
                fs::create_directories(fs::path(game + "/" + path).parent_path());
                WriteFile(game + "/" + path, content);
            }
    }

    static std::string EntryNameOf(const std::string& path) {
        std::string name = path.substr(path.find('/') + 1);
        std::replace(name.begin(), name.end(), '/', '\\');
        return name;
    }

    // What the pairs and loose files may look like after a pack died anywhere (finished = false),
    // or after a pack ran to its end (finished = true).
    void CheckGame(const std::string& game, bool finished) const {
        std::map<std::string, std::vector<patchtest::Entry>> counted;
        std::map<std::string, std::string> dataOf;
        for (const auto& pair : kPairs) {
            SCOPED_TRACE(pair.index);
            const std::string index = ReadFile(game + "/" + pair.index);
            dataOf[pair.folder] = ReadFile(game + "/" + pair.data);
            if (index.size() < 4) {
                // Only an index that was being created may be short; it holds nothing yet.
                EXPECT_FALSE(finished);
                continue;
            }
            const auto parsed = patchtest::ParseIndex(index);
            ASSERT_TRUE(parsed.whole) << "the count covers an entry that is not all there";
            if (finished) {
                EXPECT_EQ(parsed.end, index.size()) << "bytes beyond the counted entries";
            }
            counted[pair.folder] = parsed.entries;
            std::set<std::string> seen;
            for (const auto& entry : parsed.entries) {
                std::string lower = entry.name;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_TRUE(seen.insert(lower).second) << "twice in the index: " << entry.name;
                // Every counted entry points at whole bytes that some version of that resource had.
                const std::string bytes = patchtest::EntryBytes(dataOf[pair.folder], entry);
                std::set<std::string> allowed;
                for (const auto& [name, content] : existing_)
                    if (pair.folder == "UI" && patchtest::SameNameIgnoringCase(name, entry.name)) allowed.insert(content);
                for (const auto& [path, content] : loose_)
                    if (path.rfind(pair.folder + "/", 0) == 0 &&
                        patchtest::SameNameIgnoringCase(EntryNameOf(path), entry.name))
                        allowed.insert(content);
                EXPECT_TRUE(allowed.count(bytes)) << "entry " << entry.name << " points at bytes it never had";
            }
        }
        // The existing entry nobody replaced is still there.
        const auto& ui = counted["UI"];
        EXPECT_TRUE(std::any_of(ui.begin(), ui.end(), [&](const Entry& e) {
            return e.name == "old.txt" && patchtest::EntryBytes(dataOf["UI"], e) == "old-1";
        }));
        // Each loose file is still loose, or its bytes are in the data file with an entry pointing at them.
        for (const auto& [path, content] : loose_) {
            SCOPED_TRACE(path);
            if (FileExists(game + "/" + path)) {
                EXPECT_FALSE(finished);
                EXPECT_EQ(ReadFile(game + "/" + path), content);
                continue;
            }
            const std::string folder = path.substr(0, path.find('/'));
            const auto& entries = counted[folder];
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
                return patchtest::SameNameIgnoringCase(e.name, EntryNameOf(path)) &&
                       patchtest::EntryBytes(dataOf[folder], e) == content;
            })) << "the loose file is gone but its bytes are not reachable";
        }
        for (const auto& [path, content] : neverPacked_) EXPECT_EQ(ReadFile(game + "/" + path), content) << path;
    }

    // Runs the helper in the game folder; returns its exit status and, through `changes`, what it printed.
    static int RunHelper(const std::string& game, long killAt, long* changes = nullptr) {
        testsupport::ChildProcess helper({PACK_KILL_HELPER}, game, {{"PACK_KILL_AT", std::to_string(killAt)}});
        const int status = helper.Wait(std::chrono::seconds(60));
        std::smatch match;
        const std::string out = helper.Stdout();
        if (changes && std::regex_search(out, match, std::regex("changes=(\\d+)"))) *changes = std::stol(match[1]);
        return status;
    }

    std::vector<std::pair<std::string, std::string>> loose_;
    std::vector<std::pair<std::string, std::string>> neverPacked_;
    std::vector<std::pair<std::string, std::string>> existing_;
};

TEST_F(PackKillTest, NothingIsLostWhereverThePackerDies) {
    long changes = 0;
    {
        testsupport::TempDir game;
        BuildGame(game.path());
        ASSERT_EQ(RunHelper(game.path(), 0, &changes), 0);
        CheckGame(game.path(), true);
    }
    // Each loose file is at least one data write, one index write and a delete.
    ASSERT_GE(changes, static_cast<long>(3 * loose_.size()));

    for (long killAt = 1; killAt <= changes; ++killAt) {
        SCOPED_TRACE("killed before change " + std::to_string(killAt));
        testsupport::TempDir game;
        BuildGame(game.path());
        ASSERT_EQ(RunHelper(game.path(), killAt), 128 + 9);
        CheckGame(game.path(), false);
        // The next pack, undisturbed, finishes the work and leaves whole pairs.
        ASSERT_EQ(RunHelper(game.path(), 0), 0);
        CheckGame(game.path(), true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
