/*
 * Draws a progress bar into a translucent dialog's composed image: the empty-bar image across the
 * full width, then the full-bar image clipped to the share of the width the position covers, then
 * the caption. Range and position are read and written under valuesMutex_, so setters on worker
 * threads and Render on the drawing thread each see a consistent lower, upper and position.
 * Setters that change the look call RefreshState only after releasing that lock, so a render it
 * sets off can take the lock again.
 */
#include "ui/TranslucentProgressBar.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

// Two image slots, indexed by the Slot values Background and Foreground.
CTranslucentProgressBar::CTranslucentProgressBar() : CTranslucentWnd(2) {}

bool CTranslucentProgressBar::SetImage(Slot slot, int id, const char* type, const platform::ResourceModule* module) {
    // A failed load stores null and so drops any image the slot held before; Render skips a null
    // slot.
    images_[slot] = LoadResourceImage(id, type, module);
    return images_[slot] != nullptr;
}

bool CTranslucentProgressBar::SetBackgroundImage(int id, const char* type, const platform::ResourceModule* module) {
    return SetImage(Background, id, type, module);
}

bool CTranslucentProgressBar::SetForegroundImage(int id, const char* type, const platform::ResourceModule* module) {
    return SetImage(Foreground, id, type, module);
}

// Example: SetRange(10, 0) with position 20 gives lower 0, upper 10 and position 10, which counts
// as moved and refreshes.
void CTranslucentProgressBar::SetRange(std::int32_t first, std::int32_t second) {
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        lower_ = std::min(first, second);
        upper_ = std::max(first, second);
        const std::int32_t clamped = std::clamp(position_, lower_, upper_);
        moved = clamped != position_;
        position_ = clamped;
    }
    // Called outside the lock, because a refresh can lead to a Render that locks valuesMutex_
    // itself.
    if (moved) RefreshState();
}

void CTranslucentProgressBar::GetRange(std::int32_t& lower, std::int32_t& upper) const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    lower = lower_;
    upper = upper_;
}

bool CTranslucentProgressBar::SetPos(std::int32_t position) {
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        // Bounds are inclusive: with the default 0..100 both 0 and 100 are accepted.
        if (position < lower_ || position > upper_) return false;
        position_ = position;
    }
    RefreshState();
    return true;
}

std::int32_t CTranslucentProgressBar::GetPos() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return position_;
}

void CTranslucentProgressBar::Render(cairo_t* cr) {
    const platform::Rect r = WindowRect();
    const int w = r.Width();
    const int h = r.Height();
    float fraction = 0.0f;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        // Equal bounds tell nothing about progress: the bar stays empty.
        if (upper_ > lower_)
            fraction = static_cast<float>(static_cast<std::int64_t>(position_) - lower_) /
                       static_cast<float>(static_cast<std::int64_t>(upper_) - lower_);
    }
    // Both images are anchored at the control's top-left corner and only clipped, so the
    // foreground reveals its own left part rather than being scaled.
    auto drawPart = [&](const Image* image, int width) {
        if (!image || width <= 0 || h <= 0) return;
        cairo_save(cr);
        cairo_rectangle(cr, r.left, r.top, width, h);
        cairo_clip(cr);
        cairo_set_source_surface(cr, image->Surface(), r.left, r.top);
        cairo_paint(cr);
        cairo_restore(cr);
    };
    drawPart(images_[Background].get(), w);
    // Rounded to the nearest pixel: a fraction of 0.25 on a 400-pixel bar shows 100 columns of the
    // full-bar image.
    drawPart(images_[Foreground].get(), static_cast<int>(std::lround(w * fraction)));
    const std::wstring caption = GetWindowText();
    // The caption is drawn over both images across the whole bar, and only when there is text.
    if (!caption.empty()) text_.Draw(cr, r, caption);
}

}  // namespace ui
