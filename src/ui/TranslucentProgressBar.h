// A progress bar drawn from an empty-bar and a full-bar image, with a text over it.
#pragma once

#include <cstdint>
#include <mutex>

#include "ui/TextStyle.h"
#include "ui/TranslucentWnd.h"

namespace ui {

class CTranslucentProgressBar : public CTranslucentWnd {
public:
    enum Slot { Background = 0, Foreground = 1 };

    CTranslucentProgressBar();

    bool SetBackgroundImage(int id, const char* type, const platform::ResourceModule* module);
    bool SetForegroundImage(int id, const char* type, const platform::ResourceModule* module);

    // Bounds in either order; a position left outside moves to the nearer bound.
    void SetRange(std::int32_t first, std::int32_t second);
    void GetRange(std::int32_t& lower, std::int32_t& upper) const;
    // A position outside the bounds is refused (false, nothing changes).
    bool SetPos(std::int32_t position);
    std::int32_t GetPos() const;

    void SetFont(const std::string& family, float size, int style, FontUnit unit) { text_.SetFont(family, size, style, unit); }
    void SetTextColor(std::uint32_t argb) { text_.SetColor(argb); }

    void Render(cairo_t* cr) override;

private:
    bool SetImage(Slot slot, int id, const char* type, const platform::ResourceModule* module);

    // Position and range change on worker threads while the window's thread draws.
    mutable std::mutex valuesMutex_;
    std::int32_t lower_ = 0;
    std::int32_t upper_ = 100;
    std::int32_t position_ = 0;
    TextStyle text_;
};

}  // namespace ui
