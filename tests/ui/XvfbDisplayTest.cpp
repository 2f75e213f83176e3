// The tests' virtual display: it keeps its state while clients come and go, so that a program connecting just as
// another one leaves always finds a running server.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

TEST(XvfbDisplay, KeepsItsStateWhenTheLastClientLeaves) {
    testsupport::XvfbDisplay display;
    const std::map<std::string, std::string> environment{{"DISPLAY", display.name()}};
    ChildProcess set({"xprop", "-root", "-f", "LAUNCHER_TEST_MARK", "8s", "-set", "LAUNCHER_TEST_MARK", "kept"}, "",
                     environment);
    ASSERT_EQ(set.Wait(30s), 0) << set.Stderr();
    // Each client is alone on the display and leaves it empty; a server that reset then would drop the mark and
    // refuse clients while it starts again.
    for (int client = 0; client < 3; ++client) {
        ChildProcess get({"xprop", "-root", "LAUNCHER_TEST_MARK"}, "", environment);
        ASSERT_EQ(get.Wait(30s), 0) << get.Stderr();
        EXPECT_NE(get.Stdout().find("\"kept\""), std::string::npos) << get.Stdout();
    }
}

}  // namespace
