// How a control draws its text: font (family, size, style, unit), colour and alignment, drawn with pango.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Window.h"

typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace ui {

enum FontStyle : int { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4,
                       FontStyleStrikeout = 8 };
enum class FontUnit { Pixel, Point };
enum class StringAlignment : int { Near = 0, Center = 1, Far = 2 };

class TextStyle {
public:
    TextStyle();  // "Arial", 12 points, regular, opaque black, centred both ways
    ~TextStyle();
    TextStyle(const TextStyle&) = delete;
    TextStyle& operator=(const TextStyle&) = delete;

    // A family the system lacks falls back to its sans-serif.
    void SetFont(const std::string& family, float size, int style, FontUnit unit);
    void SetColor(std::uint32_t argb) { color_ = argb; }
    std::uint32_t Color() const { return color_; }
    void SetAlignment(StringAlignment horizontal, StringAlignment vertical);
    StringAlignment Horizontal() const { return horizontal_; }
    StringAlignment Vertical() const { return vertical_; }

    // Draws the text into the rectangle, wrapped at words, "\n" breaking lines, clipped to the rectangle.
    void Draw(cairo_t* cr, const platform::Rect& rect, const std::wstring& text) const;

private:
    PangoFontDescription* font_ = nullptr;
    int style_ = FontStyleRegular;
    std::uint32_t color_ = 0xFF000000;
    StringAlignment horizontal_ = StringAlignment::Center;
    StringAlignment vertical_ = StringAlignment::Center;
};

}  // namespace ui
