// A text label drawn into a translucent dialog's image.
#pragma once

#include "ui/TextStyle.h"
#include "ui/TranslucentWnd.h"

namespace ui {

// A control with no image slots of its own; its whole look is the window text, drawn with the
// font, colour and alignment set through the three setters.
class CTranslucentLabel : public CTranslucentWnd {
public:
    CTranslucentLabel() : CTranslucentWnd(0) {}

    void SetFont(const std::string& family, float size, int style, FontUnit unit) { text_.SetFont(family, size, style, unit); }
    void SetTextColor(std::uint32_t argb) { text_.SetColor(argb); }
    void SetTextAlignment(StringAlignment horizontal, StringAlignment vertical) { text_.SetAlignment(horizontal, vertical); }

    // The text goes into the control's window rectangle on the dialog's composed image, so the
    // label's place in the dialog decides where it lands.
    void Render(cairo_t* cr) override { text_.Draw(cr, WindowRect(), GetWindowText()); }

private:
    TextStyle text_;
};

}  // namespace ui
