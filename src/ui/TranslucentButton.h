// An image button with five state images (normal, disabled, hover, pressed, checked) and an optional caption.
#pragma once

#include "ui/TextStyle.h"
#include "ui/TranslucentWnd.h"

namespace ui {

class CTranslucentButton : public CTranslucentWnd {
public:
    enum Slot { Normal = 0, Disabled = 1, Hover = 2, Pressed = 3, Checked = 4 };

    CTranslucentButton();

    // Resource ids in slot order (0: none). False when the normal image is missing; the button then draws nothing.
    // Sizes the button to the normal image.
    bool SetStateImages(int normal, int disabled, int hover, int pressed, int checked, const char* type,
                        const platform::ResourceModule* module);

    void Render(cairo_t* cr) override;
    void RefreshState() override;

    void OnMouseMove(platform::Point point) override;
    void OnMouseHover(platform::Point point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(platform::Point point) override;
    void OnLButtonUp(platform::Point point) override;

    // The image shown now (one of the slots), or null.
    const Image* CurrentImage() const { return current_; }
    const Image* SlotImage(Slot slot) const { return images_[slot].get(); }
    bool IsHover() const { return hover_; }
    bool IsPressed() const { return pressed_; }
    bool IsChecked() const { return checked_; }

private:
    const Image* current_ = nullptr;
    bool hover_ = false;
    bool pressed_ = false;
    bool checked_ = false;
    bool tracking_ = false;
    TextStyle text_;
};

}  // namespace ui
