// The operator's guide, tried the way an operator follows it: every example block of the guide is
// the example file it names, and each of those files is loaded or run by the real program it is for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "OperatorWorld.h"
#include "app/Settings.h"

namespace {

using operatortest::OperatorWorld;
using operatortest::Outcome;
using operatortest::SourceFile;
using testsupport::ReadFile;
namespace fs = std::filesystem;

struct Block {
    std::string document;
    int line = 0;
    std::string marker;  // the example file it shows, "output" for shown output, empty when unmarked
    std::string language;
    std::string text;
};

// The fenced blocks of a Markdown document with the marker comment on the line before each.
std::vector<Block> FencedBlocks(const std::string& document) {
    std::vector<Block> blocks;
    std::istringstream lines(ReadFile(SourceFile(document)));
    static const std::regex marker("<!-- (example: (\\S+)|output) -->");
    std::string previous;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            Block block{document, number, "", line.substr(3), ""};
            std::smatch match;
            if (std::regex_search(previous, match, marker)) block.marker = match[2].matched ? match[2].str() : "output";
            for (std::string inner; std::getline(lines, inner) && inner.rfind("```", 0) != 0;) {
                ++number;
                block.text += inner + "\n";
            }
            ++number;
            blocks.push_back(block);
        }
        previous = line;
    }
    return blocks;
}

TEST(OperatorGuide, ShowsEachExampleFileAsItStands) {
    int shown = 0;
    for (const char* document : {"docs/operator.md", "README.md"}) {
        for (const auto& block : FencedBlocks(document)) {
            const std::string where = block.document + ":" + std::to_string(block.line);
            if (block.marker.empty()) {
                // Only the guide must have every block checked; the README keeps its build commands.
                EXPECT_NE(block.document, "docs/operator.md") << where << " has no example marker";
                if (block.language == "ini") {
                    EXPECT_FALSE(std::regex_search(block.text, std::regex("=[^\n]*[ \t];")))
                        << where << ": an INI value with a comment after it";
                }
                continue;
            }
            if (block.marker == "output") continue;
            ++shown;
            EXPECT_EQ(block.text, ReadFile(SourceFile(block.marker))) << where << " differs from " << block.marker;
        }
    }
    EXPECT_GE(shown, 7);
}

// The guide's table says what each of these means; here they are read by the launcher's own reader.
TEST(OperatorGuide, PlayersServerIniReadsAsTheGuideSays) {
    launcher::LauncherSettings settings;
    ASSERT_TRUE(launcher::LoadSettingsFrom(SourceFile("docs/examples/Server.ini"), settings));
    EXPECT_EQ(settings.serverHosts, std::vector<std::string>{"updates.ardenhold.com"});
    EXPECT_EQ(settings.serverPort, 15100);
    EXPECT_EQ(settings.clientVersion, 1534);
    EXPECT_EQ(settings.registrationSite, "https://www.ardenhold.com");
    EXPECT_TRUE(settings.packResources);
    EXPECT_EQ(settings.ftpPassword, "player@zentrel.com");
    EXPECT_EQ(settings.protocolKey, (std::array<std::uint8_t, 3>{0x5A, 0xC3, 0x1E}));
    EXPECT_EQ(settings.updateKey.state, launcher::UpdateKeySetting::State::kSet);
    EXPECT_EQ(settings.programCommandLine, "zentrel 1");
    EXPECT_EQ(settings.windowsRunner, "");
}

TEST(OperatorGuide, SampleConfigurationPassesTheCheckAsItStands) {
    const Outcome check = operatortest::Run({UPDATE_SERVER_EXE, "--check", SourceFile("tools/updateserver/sample.ini")});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("no problems found"), std::string::npos) << check.out;
}

// The whole world of the guide: vsftpd and nginx from its examples, the update server from the
// sample, the releases before, then the guide's release script and its live check.
class GuideWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_.StartFtp();
        world_.StartWeb();
        world_.WriteConfig();
        world_.StartUpdateServer();
        world_.PrepareReleases();
    }

    Outcome Check(const std::string& config) const {
        return world_.RunServerTool({"zentrel-update-server", "--check", config, "--ftp", world_.ftp(), "--web",
                                     world_.web(), "--public-key", world_.publicKey()});
    }

    OperatorWorld world_;
};

TEST_F(GuideWorldTest, AReleasePublishedByTheScriptReachesLaunchers) {
    const Outcome release = world_.RunScript("publish-release.sh", {"1537"});
    ASSERT_EQ(release.status, 0) << release.out << release.err;
    EXPECT_NE(release.out.find("no problems found"), std::string::npos) << release.out;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world_.server().Stdout().find("reloaded") != std::string::npos; },
                                       operatortest::kWait))
        << world_.server().Stdout();

    const Outcome live = world_.RunScript("check-live.sh", {});
    EXPECT_EQ(live.status, 0) << live.out << live.err;
    EXPECT_NE(live.out.find("version: 1537\n"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find("3 archive(s) in ftp://" + world_.ftp() +
                            "/patches/\n  Ardenhold1535.zip\n  Ardenhold1536.zip\n  Ardenhold1537.zip\n"),
              std::string::npos)
        << live.out;

    // The board as the launcher asks for it: the site, then "//board"; a site given with a
    // trailing "/" gives "///board", which nginx serves alike.
    for (const char* target : {"//board", "///board"}) {
        const std::string board = operatortest::HttpGet(std::stoi(world_.web().substr(10)), target);
        EXPECT_EQ(board.rfind("HTTP/1.1 200", 0), 0u) << target << "\n" << board;
        EXPECT_NE(board.find("Content-Type: text/html"), std::string::npos) << board;
        EXPECT_NE(board.find("Ardenhold news"), std::string::npos) << board;
    }
    // The list is served as the guide shows it (its launcher files are this world's).
    std::string shownList;
    for (const auto& block : FencedBlocks("docs/operator.md"))
        if (block.text.rfind("Zentrel launcher files\n", 0) == 0) shownList = block.text;
    const std::string served = operatortest::HttpGet(std::stoi(world_.web().substr(10)), "/launcher/launcher.list");
    EXPECT_FALSE(shownList.empty());
    EXPECT_EQ(served.substr(served.find("\r\n\r\n") + 4), shownList);

    // What the launcher archives hold: Launcher.exe travels as Launcher2.exe, a file in a folder
    // comes after its folder entry.
    const Outcome listing = operatortest::Run({"unzip", "-Z1", world_.ftpRoot() + "/launcher/Tools/Helper.dll.zip"});
    EXPECT_EQ(listing.out, "Tools/\nTools/Helper.dll\n");
    EXPECT_EQ(operatortest::Run({"unzip", "-Z1", world_.ftpRoot() + "/launcher/Launcher.exe.zip"}).out,
              "Launcher2.exe\n");
}

// Each fault an operator can make, found by --check with one line that names it.
TEST_F(GuideWorldTest, CheckFindsEachFaultWithALineNamingIt) {
    ASSERT_EQ(world_.RunScript("publish-release.sh", {"1537"}).status, 0);
    const Outcome clean = Check(world_.config());
    ASSERT_EQ(clean.status, 0) << clean.out;

    const std::string patches = world_.ftpRoot() + "/patches/";
    const std::string lists = world_.wwwRoot() + "/launcher/";
    struct FileFault {
        const char* what;
        std::string file;  // moved away for the check
        std::string line;
    };
    const FileFault fileFaults[] = {
        {"archive missing", patches + "Ardenhold1536.zip",
         "Archives.1536: ftp://" + world_.ftp() + "/patches/Ardenhold1536.zip is missing"},
        {"signature missing", patches + "Ardenhold1537.zip.sig",
         "Archives.1537 signature: ftp://" + world_.ftp() + "/patches/Ardenhold1537.zip.sig is missing"},
        {"launcher archive missing", world_.ftpRoot() + "/launcher/Tools/Helper.dll.zip",
         "launcher file Tools/Helper.dll: ftp://" + world_.ftp() + "/launcher/Tools/Helper.dll.zip is missing"},
        {"list not served", lists + "launcher.list", "/launcher/launcher.list is not a launcher-file list"},
        {"list not signed", lists + "launcher.list.sig", "/launcher/launcher.list is not signed with the given key"},
    };
    for (const auto& [what, file, line] : fileFaults) {
        fs::rename(file, file + ".away");
        const Outcome check = Check(world_.config());
        fs::rename(file + ".away", file);
        EXPECT_EQ(check.status, 1) << what;
        EXPECT_NE(check.out.find(line), std::string::npos) << what << ":\n" << check.out;
    }

    struct ConfigFault {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes;
        std::string line;
    };
    const ConfigFault configFaults[] = {
        {"a comment after a value", {{"Port=0", "Port=15100        ; the port"}},
         "Listen.Port must be a whole number from 0 to 65535 (the value is \"15100        ; the port\": a ; comment "
         "must stand on a line of its own)"},
        {"a name that does not resolve", {{"Address=127.0.0.1", "Address=no-such-host.invalid"}},
         "Listen.Address=no-such-host.invalid cannot be resolved"},
        {"a folder the FTP server does not have", {{"Folder=patches", "Folder=/patches-old"}},
         "Patches.Folder=/patches-old: no such folder on ftp://" + world_.ftp()},
        {"a version without its archive", {{"Version=1537", "Version=1539"}},
         "Archives.1538 is missing: clients below version 1538 get no patch list to 1539"},
        {"no archives at all",
         {{"1535=Ardenhold1535.zip\n1536=Ardenhold1536.zip\n1537=Ardenhold1537.zip\n", ""}},
         "no [Archives]: only clients at version 1537 are served"},
        {"an FTP server that is not there", {}, "no connection to the FTP server"},
    };
    const std::string text = ReadFile(world_.config());
    for (const auto& [what, changes, line] : configFaults) {
        std::string changed = text;
        for (const auto& [from, to] : changes) {
            const auto at = changed.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            changed.replace(at, from.size(), to);
        }
        const std::string config = world_.Path("faulty.ini");
        testsupport::WriteFile(config, changed);
        const Outcome check =
            changes.empty() ? world_.RunServerTool({"zentrel-update-server", "--check", config, "--ftp",
                                                    "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort())})
                            : Check(config);
        EXPECT_EQ(check.status, 1) << what;
        EXPECT_NE(check.out.find(line), std::string::npos) << what << ":\n" << check.out;
    }
    // A version with no chain gives one line for each missing archive, then the count.
    const Outcome gap = [&] {
        std::string changed = text;
        changed.replace(changed.find("Version=1537"), 12, "Version=1540");
        testsupport::WriteFile(world_.Path("gap.ini"), changed);
        return world_.RunServerTool({"zentrel-update-server", "--check", world_.Path("gap.ini")});
    }();
    EXPECT_NE(gap.out.find("Archives.1538 is missing"), std::string::npos) << gap.out;
    EXPECT_NE(gap.out.find("Archives.1540 is missing"), std::string::npos) << gap.out;
    EXPECT_NE(gap.out.find("\n3 problem(s)\n"), std::string::npos) << gap.out;
}

}  // namespace
