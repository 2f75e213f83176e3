// Which launcher file's archive the check fetches, the bound on fetching one again, and the list that fetches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/LauncherFileCheck.h"
#include "net/UpdateMessages.h"

namespace {


using launcher::LauncherFileList;
using testsupport::WriteFile;

// Each test runs in its own temporary game folder, which is the working directory while the
// fixture lives; game_ is declared before inGame_, so the folder exists before the chdir, and the
// bare names written in the body land inside it.
class CompareLauncherFiles : public ::testing::Test {
protected:
    CompareLauncherFiles() : inGame_(game_.path()) {
        WriteFile("Launcher.exe", "launcher v2");
        WriteFile("Patcher.dll", "patcher v2");
        WriteFile("Skin.dat", "skin v2");
    }
    // A list of the three files, each with the digest of its current content except those named.
    LauncherFileList List(const std::set<std::string>& outdated = {}) {
        LauncherFileList list;
        for (const char* name : {"Launcher.exe", "Patcher.dll", "Skin.dat"})
            list.entries.push_back({name, outdated.count(name) ? std::string(32, '0') : launcher::FileMd5Hex(name)});
        return list;
    }
    testsupport::TempDir game_;
    testsupport::ScopedChdir inGame_;
};

TEST_F(CompareLauncherFiles, AllCurrentNeedNothing) {
    // The second argument holds the names already fetched once; here it is empty, so nothing is
    // held back.
    const auto check = launcher::CompareLauncherFiles(List(), {});
    EXPECT_EQ(check.result, 0);
    EXPECT_EQ(check.notUpdated, "");
}

TEST_F(CompareLauncherFiles, TheFirstDifferingFileIsFetched) {
    // The list order is Launcher.exe, Patcher.dll, Skin.dat, so with the last two outdated,
    // Patcher.dll is the first that differs and the one fetched.
    const auto check = launcher::CompareLauncherFiles(List({"Patcher.dll", "Skin.dat"}), {});
    EXPECT_EQ(check.result, 1);
    EXPECT_EQ(check.fileToFetch, "Patcher.dll");
}

TEST_F(CompareLauncherFiles, AFileFetchedOnceIsNotFetchedAgainButTheOthersStillAre) {
    // Patcher.dll was fetched before and is passed over, so the check moves on to Skin.dat, the
    // next file that differs.
    auto check = launcher::CompareLauncherFiles(List({"Patcher.dll", "Skin.dat"}), {"Patcher.dll"});
    EXPECT_EQ(check.result, 1);
    EXPECT_EQ(check.fileToFetch, "Skin.dat");

    // Both were fetched already and Patcher.dll still differs: nothing more is fetched, result is
    // 0, and notUpdated names the file that stayed out of date.
    check = launcher::CompareLauncherFiles(List({"Patcher.dll"}), {"Patcher.dll", "Skin.dat"});
    EXPECT_EQ(check.result, 0);
    EXPECT_EQ(check.notUpdated, "Patcher.dll");

    // Fetched and now current: nothing to report.
    check = launcher::CompareLauncherFiles(List(), {"Patcher.dll"});
    EXPECT_EQ(check.result, 0);
    EXPECT_EQ(check.notUpdated, "");
}

TEST_F(CompareLauncherFiles, AFailedListIsPassedOnWithItsStatusText) {
    // A list that failed (status -1, -2 or -3, with no entries) gives the same status as the
    // check's result.
    for (std::int8_t failure : {-1, -2, -3}) {
        LauncherFileList list;
        list.result = failure;
        EXPECT_EQ(launcher::CompareLauncherFiles(list, {}).result, failure);
    }
    EXPECT_EQ(launcher::LauncherCheckFailureText(-1), L"AutoUpdate connection failed.\nFTP server path is missing.");
    EXPECT_EQ(launcher::LauncherCheckFailureText(-2), L"AutoUpdate GET - 1 failed.\nFTP server path is missing.");
    EXPECT_EQ(launcher::LauncherCheckFailureText(-3), L"AutoUpdate GET - 2 failed.\nFTP server path is missing.");
}

TEST(LauncherArchiveList, IsADownloadInformationReplyForTheFilesArchive) {
    launcher::WorkflowState state;
    state.launcherFtpServer = "files.example:2121";
    state.listPath = "launcher";
    // Round trip: the message is built from the state and read back, and the single archive is the
    // file name with ".zip" added.
    const auto reply = net::ReadDownloadInfoReply(launcher::MakeLauncherArchiveList(state, "Launcher.exe"));
    EXPECT_EQ(reply.ftpServer, "files.example:2121");
    EXPECT_EQ(reply.path, "launcher");
    EXPECT_THAT(reply.archives, ::testing::ElementsAre("Launcher.exe.zip"));
}

}  // namespace
