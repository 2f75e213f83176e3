/*
 * Checks that the event summary writes the first event of each kind per peer group within a window
 * and counts later repeats. It reports those counts when the window ends and keeps its tables
 * within the limits it is given.
 */
#include <gtest/gtest.h>

#include "EventSummary.h"

namespace {

using Lines = std::vector<std::string>;

struct Recorder {
    Lines lines;
    updateserver::EventSummary::Writer Writer() {
        // Collects each written line so a test can compare the exact output.
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(EventSummary, WritesEachKindOnceAPeerAndWindowThenCountsTheRepeats) {
    Recorder out;
    updateserver::EventSummary summary(out.Writer(), "60 s");
    for (int i = 0; i < 3; ++i) summary.Note("10.0.0.1", "10.0.0.1:" + std::to_string(4000 + i), "connected");
    summary.Note("10.0.0.1", "10.0.0.1:4000", "asks for the version: 7");
    summary.Note("10.0.0.2", "10.0.0.2:5000", "connected");
    // An empty group is reported as "server" when the window ends.
    summary.Note("", "", "accept failed: Too many open files");
    summary.Note("", "", "accept failed: Too many open files");
    EXPECT_EQ(out.lines, (Lines{"10.0.0.1:4000 connected", "10.0.0.1:4000 asks for the version: 7",
                                "10.0.0.2:5000 connected", "accept failed: Too many open files"}));

    out.lines.clear();
    summary.EndWindow();
    EXPECT_EQ(out.lines, (Lines{"server, not shown in the last 60 s: 1 more \"accept failed: Too many open files\"",
                                "10.0.0.1, not shown in the last 60 s: 2 more \"connected\""}));

    // A new window starts afresh: the first event is written again, and an empty window writes nothing.
    out.lines.clear();
    summary.Note("10.0.0.1", "10.0.0.1:4010", "connected");
    summary.EndWindow();
    summary.EndWindow();
    EXPECT_EQ(out.lines, (Lines{"10.0.0.1:4010 connected"}));
}

TEST(EventSummary, KeepsItsTablesBoundedWhateverThePeersSend) {
    Recorder out;
    // Limits: two groups with two kinds each. Everything beyond them is counted, never written.
    updateserver::EventSummary summary(out.Writer(), "1 s", {/*peers*/ 2, /*kindsPerPeer*/ 2});
    for (int i = 0; i < 5; ++i) summary.Note("a", "a", "unknown request " + std::to_string(i));
    summary.Note("b", "b", "connected");
    summary.Note("c", "c", "connected");  // a third peer: only counted
    summary.Note("d", "d", "connected");
    EXPECT_EQ(out.lines, (Lines{"a unknown request 0", "a unknown request 1", "b connected"}));

    out.lines.clear();
    summary.EndWindow();
    // Peer a's last three kinds and the events of c and d appear only as counts.
    EXPECT_EQ(out.lines, (Lines{"a, not shown in the last 1 s: 3 of other kinds",
                                "2 events of further peers not shown in the last 1 s"}));
}

}  // namespace
