/*
 * Tests the pack stage in a temporary game folder that is the working directory for each test.
 * Loose files are written into subfolders and the stage runs; then the recording view's calls and
 * the files left on disk show which folders were packed. The packer is given game-client callbacks
 * that return false and do nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "RecordingView.h"
#include "TestSupport.h"
#include "app/PackStage.h"
#include "platform/MessageBox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::WriteFile;

class PackStage : public ::testing::Test {
protected:
    // inGame_ is declared after game_, so the folder exists before the working directory moves
    // into it.
    PackStage() : inGame_(game_.path()) {
        packer_.SetGameClientControl([] { return false; }, [] {});
    }

    void Put(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
    }

    testsupport::TempDir game_;
    testsupport::ScopedChdir inGame_;
    launcher::ResourcePacker packer_;
    apptest::RecordingView view_;
};

TEST_F(PackStage, EachFolderWithLooseFilesIsShownBeforeItIsPacked) {
    Put("UI/a.dds", "a");
    Put("FX/spark.fx", "1");
    // A name without a dot is not packed, and its folder is never announced in the view.
    Put("Object/readme", "no dot, stays");
    launcher::RunPackStage(view_, packer_);
    EXPECT_THAT(view_.Calls(), ::testing::ElementsAre(L"status:Packing UI..", L"pos:100", L"status:Packing FX..",
                                                      L"pos:100"));
    EXPECT_FALSE(FileExists("UI/a.dds"));
    EXPECT_FALSE(FileExists("FX/spark.fx"));
    EXPECT_TRUE(FileExists("Object/readme"));
}

TEST_F(PackStage, DataFileThatCannotBeOpenedEndsTheLauncherWithItsMessage) {
    Put("Object/a.obj", "packed before the failure");
    Put("Item/b.itm", "b");
    fs::create_directories("Item/item.src");  // a folder cannot be opened for appending
    Put("FX/c.fx", "never reached");
    // The stage runs in a child process; the message box handler prints title, text and icon to
    // stderr so that the exit code and the message can be matched. The global LauncherPacker is
    // used there.
    EXPECT_EXIT(
        {
            platform::SetMessageBoxHandler([](const std::string& text, const std::string& title,
                                              platform::MessageIcon icon) {
                std::fprintf(stderr, "[%s|%s|%d]\n", title.c_str(), text.c_str(), static_cast<int>(icon));
            });
            auto& packer = launcher::LauncherPacker();
            packer.SetGameClientControl([] { return false; }, [] {});
            launcher::RunPackStage(view_, packer);
        },
        ::testing::ExitedWithCode(1), "\\[Error\\|Patch update is error, please exit the game!\\|2\\]");
    // Checked after the child has ended: Object was packed before the failure, Item and FX were
    // left as they were, and no FX archive was begun.
    EXPECT_FALSE(FileExists("Object/a.obj"));
    EXPECT_TRUE(FileExists("Item/b.itm"));
    EXPECT_TRUE(FileExists("FX/c.fx"));
    EXPECT_FALSE(FileExists("FX/fx.src"));
}

}  // namespace
