/*
 * Keeps a pango font description together with a colour, alignment and decoration bits, and draws
 * wrapped text into a rectangle. SetFont rebuilds the description on every call, and the
 * constructor runs it once so Draw always has a font. Draw builds a new layout on each call and
 * wraps it to the rectangle's width. It places the layout vertically from its measured height,
 * then paints it in the stored colour, clipped to the rectangle.
 */
#include "ui/TextStyle.h"

#include "base/TextConversion.h"

#include <pango/pangocairo.h>

namespace ui {

TextStyle::TextStyle() { SetFont("Arial", 12.0f, FontStyleRegular, FontUnit::Point); }

TextStyle::~TextStyle() {
    if (font_) pango_font_description_free(font_);
}

// Freeing first keeps one owned description. The appended fallback means "Arial" becomes
// "Arial,sans-serif" and an empty family becomes plain "sans-serif".
void TextStyle::SetFont(const std::string& family, float size, int style, FontUnit unit) {
    if (font_) pango_font_description_free(font_);
    font_ = pango_font_description_new();
    const std::string families = family.empty() ? std::string("sans-serif") : family + ",sans-serif";
    pango_font_description_set_family(font_, families.c_str());
    // Points are at 96 dots per inch, as the artwork's pixel sizes assume.
    const double pixels = unit == FontUnit::Point ? size * 96.0 / 72.0 : size;
    // The absolute size is in pango units of device pixels: 12 points become 16 pixels, then 16 *
    // PANGO_SCALE.
    pango_font_description_set_absolute_size(font_, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font_, (style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font_, (style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Draw reads only the underline and strikeout bits back from here; bold and italic are already
    // held in the description.
    style_ = style;
}

void TextStyle::SetAlignment(StringAlignment horizontal, StringAlignment vertical) {
    horizontal_ = horizontal;
    vertical_ = vertical;
}

void TextStyle::Draw(cairo_t* cr, const platform::Rect& rect, const std::wstring& text) const {
    // Empty text or a rectangle with no width or height draws nothing.
    if (text.empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    const std::string utf8 = launcher::Narrow(text);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font_);
    // Lines wrap at the rectangle's width, between words, and inside a word only when that word is
    // wider than a line.
    pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, horizontal_ == StringAlignment::Near   ? PANGO_ALIGN_LEFT
                                       : horizontal_ == StringAlignment::Far ? PANGO_ALIGN_RIGHT
                                                                             : PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    if (style_ & (FontStyleUnderline | FontStyleStrikeout)) {
        PangoAttrList* attributes = pango_attr_list_new();
        if (style_ & FontStyleUnderline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (style_ & FontStyleStrikeout) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        // The layout takes its own reference to the list, so dropping ours right away is fine.
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    double top = rect.top;
    // For a rectangle 40 high and text 16 high, Center moves the text down 12 and Far moves it
    // down 24. Text taller than the rectangle gets a negative offset, and the clip cuts it off.
    if (vertical_ == StringAlignment::Center) top += (rect.Height() - height) / 2.0;
    if (vertical_ == StringAlignment::Far) top += rect.Height() - height;

    // Saving and restoring keeps this clip and colour out of the caller's later drawing.
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr);
    // The colour is 0xAARRGGBB, so the default 0xFF000000 is opaque black.
    cairo_set_source_rgba(cr, ((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0, (color_ & 0xFF) / 255.0,
                          ((color_ >> 24) & 0xFF) / 255.0);
    cairo_move_to(cr, rect.left, top);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

}  // namespace ui
