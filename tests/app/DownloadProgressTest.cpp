// The progress text on the bar and the speed figure, sampled at most once a second from an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DownloadProgress.h"

namespace {

using launcher::DownloadProgress;
using launcher::FormatProgressText;
using launcher::ProgressPercent;
using launcher::ResetProgress;
using launcher::SampleSpeed;

TEST(ProgressText, ShowsKilobytesSpeedAndPercentage) {
    struct Case {
        std::int32_t received, size, speed;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {1000 * 1024, 2000 * 1024, 0, L"Downloading Ardenhold1535.zip [1000 kB of 2000 kB] @ 0 KB/s (% 50.00)"},
        {0, 2000 * 1024, 0, L"Downloading Ardenhold1535.zip [0 kB of 2000 kB] @ 0 KB/s (% 0.00)"},
        {2000 * 1024, 2000 * 1024, 512, L"Downloading Ardenhold1535.zip [2000 kB of 2000 kB] @ 512 KB/s (% 100.00)"},
        // Kilobytes are whole: 1023 bytes are 0 kB; a third of the archive is 33.33 percent.
        {1023, 3069, 1, L"Downloading Ardenhold1535.zip [0 kB of 2 kB] @ 1 KB/s (% 33.33)"},
        // A server that would not tell the size: no division by zero on the bar.
        {4096, 0, 4, L"Downloading Ardenhold1535.zip [4 kB of 0 kB] @ 4 KB/s (% 0.00)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressText("Ardenhold1535.zip", c.received, c.size, c.speed), c.text) << c.received;
}

TEST(ProgressText, NamesArchivesInUtf8AndCutsAnOverlongOneOnACharacterBoundary) {
    EXPECT_EQ(FormatProgressText("Fr\xC3\xBChling1535.zip", 0, 1024, 0),
              L"Downloading Fr\u00FChling1535.zip [0 kB of 1 kB] @ 0 KB/s (% 0.00)");
    // 254 bytes fit the buffer; "Downloading x" takes 13 of them, then two-byte characters: the cut falls
    // inside the 121st, which must go whole.
    std::string name = "x";
    for (int i = 0; i < 200; ++i) name += "\xC3\xA4";
    const std::wstring text = FormatProgressText(name, 0, 0, 0);
    EXPECT_EQ(text, L"Downloading x" + std::wstring(120, L'\u00E4'));
}

TEST(ProgressPercent, IsPositionOverUpperBound) {
    EXPECT_FLOAT_EQ(ProgressPercent(0, 100), 0.0f);
    EXPECT_FLOAT_EQ(ProgressPercent(25, 100), 25.0f);
    EXPECT_FLOAT_EQ(ProgressPercent(5, 0), 0.0f);
}

TEST(SpeedSample, ChangesAtMostOnceASecond) {
    DownloadProgress progress;
    ResetProgress(progress, 50'000);
    EXPECT_EQ(progress.speedKBps, 0);
    EXPECT_EQ(progress.sampleTime, 50'000);

    // tick, bytes received so far -> speed shown afterwards
    struct Step {
        std::int64_t now;
        std::int32_t received;
        std::int32_t speed;
    };
    const std::vector<Step> steps = {
        {50'400, 300 * 1024, 0},    // under a second since the start: no figure yet
        {50'999, 900 * 1024, 0},    // still under a second
        {51'000, 1000 * 1024, 1000},  // one second: 1000 kB in it
        {51'500, 1600 * 1024, 1000},  // half a second later the figure stays
        {51'999, 1700 * 1024, 1000},
        {52'100, 1800 * 1024, 800},   // the next sample: 800 kB since the last one
        {55'000, 1800 * 1024, 0},     // a stalled download shows 0 at its next sample
    };
    for (const auto& step : steps) {
        progress.bytesReceived = step.received;
        SampleSpeed(progress, step.now);
        EXPECT_EQ(progress.speedKBps, step.speed) << "at " << step.now;
    }
    EXPECT_EQ(progress.sampleTime, 55'000);
    EXPECT_EQ(progress.bytesAtSample, 1800 * 1024);
}

TEST(SpeedSample, ResetStartsAfreshForTheNextArchive) {
    DownloadProgress progress{5000, 70, 1000, 4000};
    ResetProgress(progress, 9000);
    EXPECT_EQ(progress.bytesReceived, 0);
    EXPECT_EQ(progress.speedKBps, 0);
    EXPECT_EQ(progress.bytesAtSample, 0);
    EXPECT_EQ(progress.sampleTime, 9000);
}

}  // namespace
