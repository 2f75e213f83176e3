/*
 * An image button that picks one of five state images from its hover, pressed, disabled and
 * checked flags. It draws that image scaled to the button's place, with the caption on top. Mouse
 * handlers update the flags and RefreshState picks the image. A render request goes to the
 * listener only when the chosen image changes. The default handlers still run afterwards, so the
 * dialog keeps getting mouse capture and click reports. Hover only arrives after TrackMouseEvent
 * arms it, which OnMouseMove does once each time the mouse enters.
 */
#include "ui/TranslucentButton.h"

#include <cairo.h>

namespace ui {

CTranslucentButton::CTranslucentButton() : CTranslucentWnd(5) {}

bool CTranslucentButton::SetStateImages(int normal, int disabled, int hover, int pressed, int checked,
                                        const char* type, const platform::ResourceModule* module) {
    // Clearing every slot first means a failed call leaves no images from an earlier set.
    for (auto& image : images_) image.reset();
    current_ = nullptr;
    if (normal == 0) return false;
    images_[Normal] = LoadResourceImage(normal, type, module);
    if (!images_[Normal]) return false;
    // The ids are indexed by slot. An optional slot given 0 stays null, and RefreshState falls
    // back to the normal image for it.
    const int ids[] = {normal, disabled, hover, pressed, checked};
    for (int slot = Disabled; slot <= Checked; ++slot) {
        if (ids[slot] != 0) images_[slot] = LoadResourceImage(ids[slot], type, module);
    }
    current_ = images_[Normal].get();
    SetSize(current_->Width(), current_->Height());
    return true;
}

void CTranslucentButton::RefreshState() {
    int slot = -1;
    // Hover wins over disabled, which wins over checked. Pressed shows only while hovered, so a
    // hovered, checked button shows Hover.
    if (hover_)
        slot = pressed_ ? Pressed : Hover;
    else if (disabled_)
        slot = Disabled;
    else if (checked_)
        slot = Checked;
    const Image* chosen = slot >= 0 ? images_[slot].get() : nullptr;
    if (!chosen) chosen = images_[Normal].get();
    // An unchanged image asks for no new compose.
    if (chosen == current_) return;
    current_ = chosen;
    RequestRender();
}

void CTranslucentButton::Render(cairo_t* cr) {
    if (!current_) return;
    const platform::Rect r = WindowRect();
    if (r.Width() <= 0 || r.Height() <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, r.left, r.top);
    // The image stretches to the button's place: a 64x32 image in a 128x32 rectangle is doubled
    // across.
    cairo_scale(cr, static_cast<double>(r.Width()) / current_->Width(),
                static_cast<double>(r.Height()) / current_->Height());
    cairo_set_source_surface(cr, current_->Surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    const std::wstring caption = GetWindowText();
    if (!caption.empty()) text_.Draw(cr, r, caption);
}

void CTranslucentButton::OnMouseMove(platform::Point) {
    // The flag stops re-arming on every move; OnMouseLeave clears it so the next entry arms again.
    // A failed arm, when there is no dialog, is retried on the next move.
    if (!tracking_ && TrackMouseEvent()) tracking_ = true;
}

void CTranslucentButton::OnMouseHover(platform::Point) {
    hover_ = true;
    RefreshState();
}

void CTranslucentButton::OnMouseLeave() {
    hover_ = false;
    tracking_ = false;
    RefreshState();
}

void CTranslucentButton::OnLButtonDown(platform::Point point) {
    pressed_ = true;
    RefreshState();
    DefaultLButtonDown(point);
}

void CTranslucentButton::OnLButtonUp(platform::Point point) {
    pressed_ = false;
    const platform::Rect r = WindowRect();
    // The point is in the button's client coordinates, so it is tested against 0 up to the width
    // and height.
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < r.Width() && point.y < r.Height();
    if (inside) {
        const std::uint32_t kind = Style() & 0xFF;
        const bool checkable = kind == platform::kButtonCheckBox || kind == platform::kButtonAutoCheckBox ||
                               kind == platform::kButtonRadio || kind == platform::kButtonAutoRadio;
        // Checkbox and radio kinds toggle on release inside, while a push button clears checked. A
        // release outside drops hover so the normal image returns.
        checked_ = checkable ? !checked_ : false;
    } else {
        hover_ = false;
    }
    RefreshState();
    // State is refreshed before the default handler runs, which releases the mouse and reports the
    // click.
    DefaultLButtonUp(point);
}

}  // namespace ui
