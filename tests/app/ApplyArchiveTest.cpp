// Installing one downloaded archive: the version its name brings, unpacking, deleting, and recording the version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "PatchTestSupport.h"
#include "RecordingView.h"
#include "TestSupport.h"
#include "app/ApplyArchive.h"
#include "app/Settings.h"
#include "patch/ArchiveExtractor.h"

namespace {

using launcher::ArchiveVersion;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ::testing::ElementsAre;

TEST(ArchiveVersion, IsReadFromTheFourCharactersBeforeTheExtension) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> version;
    };
    // Each case pairs an archive name with the version expected from it; std::nullopt means that
    // no version is recorded.
    const Case cases[] = {
        {"Ardenhold1535.zip", 1535},
        {"Ardenhold0712.zip", 712},
        {"Ardenhold12ab.zip", 12},   // reading stops at the first character that is no digit
        {"Ardenhold 987.zip", 987},  // leading blanks are skipped
        {"Ardenhold-001.zip", 65535},  // a sign is read; the low 16 bits are kept
        {"sub/Patch1536.zip", 1536},
        {"1234.zip", 1234},          // eight characters are enough
        // No number there: such an archive records no version rather than version 0 (which would make the
        // next start ask for every patch since version 0).
        {"Ardenholdabcd.zip", std::nullopt},
        {"Ardenhold-abc.zip", std::nullopt},
        {"Launcher.exe.zip", std::nullopt},
        {"a.zip", std::nullopt},     // shorter than eight characters
        {"", std::nullopt},
    };
    // Streaming the name labels whichever case fails.
    for (const auto& c : cases) EXPECT_EQ(ArchiveVersion(c.name), c.version) << c.name;
}

class InstallArchive : public ::testing::Test {
protected:
    // inGame_ is declared after game_, so the folder exists before the directory changes; the
    // Server.ini written in the body therefore lands in the temporary folder.
    InstallArchive() : inGame_(game_.path()) {
        WriteFile("Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\n[Version]\nFiles=1534\n");
    }

    // The real extractor and the real version writer, so these tests work on actual files and an
    // actual Server.ini.
    launcher::ArchiveInstaller RealInstaller() {
        return {launcher::ExtractArchive, [](std::uint16_t version) { return launcher::WriteClientVersion(version); }};
    }

    // Reads Server.ini back through the launcher's own loader; a failed load fails the test and
    // returns the default version as text.
    std::string RecordedVersion() {
        launcher::LauncherSettings settings;
        EXPECT_TRUE(launcher::LoadSettingsFrom("Server.ini", settings));
        return std::to_string(settings.clientVersion);
    }

    testsupport::TempDir game_;
    testsupport::ScopedChdir inGame_;
    apptest::RecordingView view_;
    launcher::WorkflowState state_;
};

TEST_F(InstallArchive, UnpacksDeletesAndRecordsTheVersion) {
    patchtest::MakePythonZip(game_ / "Ardenhold1535.zip", {{"Data/", ""}, {"Data/a.txt", "alpha"}, {"b.txt", "beta"}},
                             true);
    // Two archives are pending; installing the current one must remove only it from the front of
    // the list.
    state_.pendingArchives = {"Ardenhold1535.zip", "Ardenhold1536.zip"};
    state_.totalArchives = 2;
    state_.currentArchivePath = "Ardenhold1535.zip";
    // This size comes back as the final bar position in the view calls below.
    state_.currentArchiveSize = 4321;

    ASSERT_TRUE(launcher::InstallCurrentArchive(state_, view_, RealInstaller()));
    // The exact sequence the view must see: the status line, the bar's text, then the bar filled
    // to the archive's size.
    EXPECT_THAT(view_.Calls(), ElementsAre(L"status:Applying update..", L"progress text:Decompressing..", L"pos:4321"));
    EXPECT_EQ(ReadFile("Data/a.txt"), "alpha");
    EXPECT_EQ(ReadFile("b.txt"), "beta");
    // A successfully installed archive is deleted.
    EXPECT_FALSE(FileExists("Ardenhold1535.zip"));
    EXPECT_THAT(state_.pendingArchives, ElementsAre("Ardenhold1536.zip"));
    EXPECT_EQ(state_.installedArchives, 1);
    EXPECT_EQ(RecordedVersion(), "1535");
}

TEST_F(InstallArchive, OfALauncherFileLeavesTheClientVersionAlone) {
    patchtest::MakePythonZip(game_ / "Launcher.exe.zip", {{"Launcher2.exe", "new launcher"}}, true);
    state_.pendingArchives = {"Launcher.exe.zip"};
    state_.currentArchivePath = "Launcher.exe.zip";
    state_.launcherUpdate = true;
    ASSERT_TRUE(launcher::InstallCurrentArchive(state_, view_, RealInstaller()));
    EXPECT_EQ(ReadFile("Launcher2.exe"), "new launcher");
    // 1534 is the version the fixture wrote, so a launcher archive does not record one.
    EXPECT_EQ(RecordedVersion(), "1534");
}

TEST_F(InstallArchive, DeliveredLauncherGetsThePermissionsOfTheRunningOne) {
    WriteFile("Launcher.exe", "running launcher");
    ::chmod("Launcher.exe", 0750);
    patchtest::MakePythonZip(game_ / "Launcher.exe.zip", {{"Launcher2.exe", "new launcher"}}, true);
    state_.currentArchivePath = "Launcher.exe.zip";
    state_.launcherUpdate = true;
    ASSERT_TRUE(launcher::InstallCurrentArchive(state_, view_, RealInstaller()));
    struct stat info {};
    ASSERT_EQ(::stat("Launcher2.exe", &info), 0);
    // Unpacking alone leaves the delivered launcher without any execute bit.
    EXPECT_EQ(info.st_mode & 0111, 0u) << "unpacked with default permissions: not runnable";
    launcher::MakeDeliveredLauncherRunnable();
    ASSERT_EQ(::stat("Launcher2.exe", &info), 0);
    // After MakeDeliveredLauncherRunnable the delivered file carries exactly the running
    // launcher's 0750.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    // Nothing delivered, nothing to do.
    std::remove("Launcher2.exe");
    // With no Launcher2.exe present, the call must not create one.
    launcher::MakeDeliveredLauncherRunnable();
    EXPECT_FALSE(FileExists("Launcher2.exe"));
}

TEST_F(InstallArchive, WithoutAVersionInItsNameLeavesTheClientVersionAlone) {
    patchtest::MakePythonZip(game_ / "Ardenholdabcd.zip", {{"c.txt", "gamma"}}, false);
    state_.pendingArchives = {"Ardenholdabcd.zip"};
    state_.currentArchivePath = "Ardenholdabcd.zip";
    ASSERT_TRUE(launcher::InstallCurrentArchive(state_, view_, RealInstaller()));
    EXPECT_EQ(ReadFile("c.txt"), "gamma");
    // A name that yields std::nullopt leaves the recorded version at the fixture's 1534.
    EXPECT_EQ(RecordedVersion(), "1534");
    // Even without a version, the installed archive still leaves the pending list.
    EXPECT_TRUE(state_.pendingArchives.empty());
}

TEST_F(InstallArchive, ThatCannotBeUnpackedLeavesStateArchiveAndVersionAsTheyWere) {
    // Info-ZIP's archive, cut short in its last entry's data: the entries before it are written.
    WriteFile("first.txt", "first entry");
    WriteFile("second.bin", patchtest::NoiseBytes(50000, 7));
    // The zip tool runs in the game folder; a non-zero exit stops the test before anything is
    // damaged.
    ASSERT_EQ(patchtest::RunTool({"zip", "-q", "Ardenhold1535.zip", "first.txt", "second.bin"}, game_.path()), 0);
    // The source files are removed, so whatever exists afterwards comes from the extraction.
    std::remove("first.txt");
    std::remove("second.bin");
    const std::string whole = ReadFile("Ardenhold1535.zip");
    std::string damaged = whole;
    // The 50000 noise bytes do not compress, so the second entry takes up most of the archive and
    // its midpoint falls inside that entry's data; one flipped byte is enough to spoil it.
    damaged[whole.size() / 2] ^= 0x5A;  // inside the noise entry's data
    WriteFile("Ardenhold1535.zip", damaged);

    state_.pendingArchives = {"Ardenhold1535.zip"};
    state_.currentArchivePath = "Ardenhold1535.zip";
    // A failed install returns false and must leave no trace in the state: the archive stays
    // pending and on disk, the installed count stays 0, and the version stays 1534.
    EXPECT_FALSE(launcher::InstallCurrentArchive(state_, view_, RealInstaller()));
    EXPECT_EQ(ReadFile("first.txt"), "first entry");
    // The first entry stays written, but nothing of the damaged one is left.
    EXPECT_FALSE(FileExists("second.bin"));
    EXPECT_TRUE(FileExists("Ardenhold1535.zip"));
    EXPECT_THAT(state_.pendingArchives, ElementsAre("Ardenhold1535.zip"));
    EXPECT_EQ(state_.installedArchives, 0);
    EXPECT_EQ(RecordedVersion(), "1534");
}

}  // namespace
