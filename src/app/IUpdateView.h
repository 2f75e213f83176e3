// What the update workflow shows: the status line, the progress bar and the launch buttons. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class IUpdateView {
public:
    virtual ~IUpdateView() = default;
    // "\n" in a text breaks the line.
    virtual void SetStatusText(const std::wstring& text) = 0;
    virtual void SetProgressText(const std::wstring& text) = 0;
    virtual void SetProgressRange(std::int32_t lower, std::int32_t upper) = 0;
    virtual void SetProgressPos(std::int32_t position) = 0;
    virtual void EnableLaunchButtons() = 0;
};

}  // namespace launcher
