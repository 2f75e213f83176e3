// Ending the running game client: only this user's process of exactly that name ends. Run alone: it ends
// every "Ardenhold.exe" of the user, another test's included.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "app/GameClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

TEST(CloseGameClient, EndsOnlyTheUsersProcessOfThatExactName) {
    testsupport::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // another user must be able to run the copies too
    for (const std::string name : {"Ardenhold.exe", "ardenhold.exe", "Ardenhold.ex", "Ardenhold.exe.bak"}) {
        fs::copy_file("/bin/sleep", dir / name);
        fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                        fs::perms::group_read | fs::perms::others_read);
    }
    ChildProcess game({dir / "Ardenhold.exe", "60"});
    ChildProcess otherCase({dir / "ardenhold.exe", "60"});
    ChildProcess shorter({dir / "Ardenhold.ex", "60"});
    ChildProcess longer({dir / "Ardenhold.exe.bak", "60"});
    // Another user's game client, when we may start one.
    std::unique_ptr<ChildProcess> othersGame;
    if (::geteuid() == 0)
        othersGame = std::make_unique<ChildProcess>(std::vector<std::string>{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", dir / "Ardenhold.exe", "60"});
    ASSERT_TRUE(testsupport::WaitUntil([] { return launcher::IsGameClientRunning(); }, 10s));

    launcher::CloseGameClient();

    EXPECT_NE(game.Wait(10s), -1) << "the user's game client still runs";
    EXPECT_TRUE(otherCase.Running());
    EXPECT_TRUE(shorter.Running());
    EXPECT_TRUE(longer.Running());
    if (othersGame) {
        EXPECT_TRUE(othersGame->Running()) << "another user's game client was ended";
    } else {
        GTEST_LOG_(INFO) << "not root: another user's process was not tried";
    }
}

}  // namespace
