/*
 * Tracks the download speed and builds the bar's text from a millisecond clock, a speed sample
 * that changes at most once a second, and the formatted line. A long archive name is cut on a
 * UTF-8 boundary.
 */
#include "app/DownloadProgress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/TextConversion.h"

namespace launcher {

std::int64_t SystemTickCount() {
    // The steady clock's epoch is unspecified, so only differences between two ticks mean
    // anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ResetProgress(DownloadProgress& progress, std::int64_t now) {
    progress.bytesReceived = 0;
    progress.speedKBps = 0;
    progress.sampleTime = now;
    progress.bytesAtSample = 0;
}

void SampleSpeed(DownloadProgress& progress, std::int64_t now) {
    if (now - progress.sampleTime < 1000) return;
    progress.sampleTime = now;
    // The figure is the kilobytes received since the last sample, whatever the interval: 2,097,152
    // new bytes after 1500 ms give 2048.
    progress.speedKBps = (progress.bytesReceived - progress.bytesAtSample) / 1024;
    progress.bytesAtSample = progress.bytesReceived;
}

float ProgressPercent(std::int32_t position, std::int32_t upper) {
    // A server that would not tell the size leaves the bar without one; show 0 rather than a division by it.
    if (position == 0 || upper <= 0) return 0.0f;
    // For example, 512 of 2048 gives 25.0.
    return static_cast<float>(position) / static_cast<float>(upper) * 100.0f;
}

std::wstring FormatProgressText(const std::string& archivePath, std::int32_t bytesReceived, std::int32_t archiveSize,
                                std::int32_t speedKBps) {
    char text[255];
    const int length = std::snprintf(text, sizeof text, "Downloading %s [%d kB of %d kB] @ %d KB/s (%% %.2f)",
                                     archivePath.c_str(), bytesReceived / 1024, archiveSize / 1024, speedKBps,
                                     static_cast<double>(ProgressPercent(bytesReceived, archiveSize)));
    // snprintf reports the untruncated length, so clamping it to 254 gives what the buffer really
    // holds.
    std::size_t size = length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1);
    // A very long name is cut at the buffer's end; never in the middle of a UTF-8 sequence.
    if (size == sizeof text - 1) {
        std::size_t start = size;
        while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0xC0) {
            const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
            const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // A three-byte lead 0xE2 at index 252 with one continuation byte at 253 has only two
            // of its three bytes (254 - 252), so the text ends at 252.
            if (size - (start - 1) < need) size = start - 1;
        }
    }
    return Widen(std::string(text, size));
}

}  // namespace launcher
