// The download's progress as the player sees it: the speed, sampled at most once a second, and the text on the bar.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace launcher {

// Milliseconds of a monotonic clock; injected so that the once-a-second sampling can be tested.
using TickSource = std::function<std::int64_t()>;
std::int64_t SystemTickCount();

struct DownloadProgress {
    std::int32_t bytesReceived = 0;  // of the current archive, a resumed part included
    std::int32_t speedKBps = 0;      // as last sampled
    std::int64_t sampleTime = 0;     // tick of the last sample
    std::int32_t bytesAtSample = 0;  // bytes received at the last sample
};

// A download starts: nothing received, no speed yet, the first sample one second from now.
void ResetProgress(DownloadProgress& progress, std::int64_t now);

// Takes a new speed sample when a second or more has passed since the last one; otherwise
// leaves everything as it is, so the figure changes at most once a second.
void SampleSpeed(DownloadProgress& progress, std::int64_t now);

// The share of the bar that is filled, in percent: 0 at position 0 or for a bar without size.
float ProgressPercent(std::int32_t position, std::int32_t upper);

// "Downloading NAME [R kB of S kB] @ V KB/s (% P)" for the archive in progress.
std::wstring FormatProgressText(const std::string& archivePath, std::int32_t bytesReceived, std::int32_t archiveSize,
                                std::int32_t speedKBps);

}  // namespace launcher
