// Draws the launcher's artwork with cairo and pango and writes it as PNG files and as a C++ source that embeds them.
// Usage: GenerateArtwork OUTPUT_FOLDER
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

constexpr Rgb kGold{0.86, 0.70, 0.40};
constexpr Rgb kGoldDark{0.45, 0.33, 0.16};
constexpr Rgb kPanelTop{0.10, 0.11, 0.15};
constexpr Rgb kPanelBottom{0.04, 0.05, 0.07};

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Fills the current path (and keeps it) with a vertical gradient from top to bottom.
void FillVertical(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
}

void Text(cairo_t* cr, const char* text, const char* font, double cx, double cy, Rgb color, double alpha,
          bool shadow = true) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text, -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (shadow) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.75 * alpha);
        cairo_move_to(cr, cx - w / 2.0 + 1, cy - h / 2.0 + 2);
        pango_cairo_show_layout(cr, layout);
    }
    cairo_set_source_rgba(cr, color.r, color.g, color.b, alpha);
    cairo_move_to(cr, cx - w / 2.0, cy - h / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

cairo_surface_t* NewImage(int w, int h) { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h); }

// 934 x 513: a dark framed panel with a soft translucent edge, a title, a crest and the frames of the board,
// the bar and the status line.
cairo_surface_t* Background() {
    const int W = 934, H = 513;
    cairo_surface_t* s = NewImage(W, H);
    cairo_t* cr = cairo_create(s);
    // Soft edge: layers of growing opacity towards the panel.
    for (int i = 0; i < 12; ++i) {
        RoundedRect(cr, i, i, W - 2 * i, H - 2 * i, 26 - i);
        cairo_set_source_rgba(cr, 0.02, 0.02, 0.03, 0.07 + 0.02 * i);
        cairo_fill(cr);
    }
    const double x0 = 12, y0 = 12, w = W - 24, h = H - 24;
    RoundedRect(cr, x0, y0, w, h, 14);
    FillVertical(cr, y0, y0 + h, kPanelTop, kPanelBottom);
    // A warm glow behind the crest.
    cairo_pattern_t* glow = cairo_pattern_create_radial(250, 240, 10, 250, 240, 230);
    cairo_pattern_add_color_stop_rgba(glow, 0, 0.55, 0.35, 0.12, 0.35);
    cairo_pattern_add_color_stop_rgba(glow, 1, 0.55, 0.35, 0.12, 0.0);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // Double golden frame.
    RoundedRect(cr, x0 + 1.5, y0 + 1.5, w - 3, h - 3, 13);
    cairo_set_source_rgba(cr, kGold.r, kGold.g, kGold.b, 0.9);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    RoundedRect(cr, x0 + 7.5, y0 + 7.5, w - 15, h - 15, 9);
    cairo_set_source_rgba(cr, kGoldDark.r, kGoldDark.g, kGoldDark.b, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    // Title.
    Text(cr, "ARDENHOLD", "DejaVu Serif Bold 30px", 250, 62, kGold, 1.0);
    Text(cr, "Zentrel launcher", "DejaVu Sans 13px", 250, 94, {0.75, 0.72, 0.66}, 0.9, false);

    // Crest: a shield with a sword.
    cairo_save(cr);
    cairo_translate(cr, 250, 250);
    cairo_move_to(cr, -70, -95);
    cairo_line_to(cr, 70, -95);
    cairo_curve_to(cr, 72, 10, 40, 70, 0, 110);
    cairo_curve_to(cr, -40, 70, -72, 10, -70, -95);
    cairo_close_path(cr);
    FillVertical(cr, -95, 110, {0.30, 0.10, 0.10}, {0.12, 0.03, 0.04});
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 6);
    cairo_move_to(cr, 0, -70);
    cairo_line_to(cr, 0, 70);
    cairo_stroke(cr);
    cairo_move_to(cr, -28, -35);
    cairo_line_to(cr, 28, -35);
    cairo_stroke(cr);
    cairo_restore(cr);

    // Frame of the news board (477, 100, 424 x 310), drawn just outside it.
    RoundedRect(cr, 472.5, 95.5, 433, 318, 5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, kGold.r, kGold.g, kGold.b, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Text(cr, "News", "DejaVu Sans Bold 13px", 690, 72, kGold, 0.9);

    // Groove under the progress bar and the status line's backing.
    RoundedRect(cr, 54.5, 406.5, 852, 22, 4);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_fill(cr);
    cairo_destroy(cr);
    return s;
}

enum class State { Normal, Disabled, Hover, Pressed };

// A big button: body at (bx, by, bw, bh) inside an image of w x h; the rest stays transparent.
cairo_surface_t* BigButton(int w, int h, double bx, double by, double bw, double bh, const char* caption,
                           const char* font, State state) {
    cairo_surface_t* s = NewImage(w, h);
    cairo_t* cr = cairo_create(s);
    const double press = state == State::Pressed ? 2 : 0;
    Rgb top{0.78, 0.55, 0.22}, bottom{0.42, 0.24, 0.07}, text{1.0, 0.95, 0.82}, rim = kGold;
    double textAlpha = 1.0;
    if (state == State::Hover) top = {0.95, 0.72, 0.32}, bottom = {0.55, 0.32, 0.10}, rim = {1.0, 0.88, 0.55};
    if (state == State::Pressed) top = {0.45, 0.26, 0.08}, bottom = {0.62, 0.42, 0.16};
    if (state == State::Disabled)
        top = {0.30, 0.30, 0.32}, bottom = {0.17, 0.17, 0.19}, text = {0.62, 0.62, 0.64}, rim = {0.42, 0.42, 0.45},
        textAlpha = 0.85;
    // Shadow.
    RoundedRect(cr, bx + 2, by + 4, bw, bh, 10);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_fill(cr);
    RoundedRect(cr, bx, by + press, bw, bh, 10);
    FillVertical(cr, by, by + bh, top, bottom);
    cairo_set_source_rgb(cr, rim.r, rim.g, rim.b);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // Sheen on the upper half.
    RoundedRect(cr, bx + 4, by + press + 3, bw - 8, bh / 2 - 3, 7);
    cairo_set_source_rgba(cr, 1, 1, 1, state == State::Disabled ? 0.04 : 0.10);
    cairo_fill(cr);
    Text(cr, caption, font, bx + bw / 2, by + press + bh / 2, text, textAlpha);
    cairo_destroy(cr);
    return s;
}

cairo_surface_t* CloseButton(State state) {
    cairo_surface_t* s = NewImage(25, 26);
    cairo_t* cr = cairo_create(s);
    Rgb fill{0.35, 0.08, 0.08}, cross{0.95, 0.85, 0.70};
    if (state == State::Hover) fill = {0.65, 0.12, 0.10};
    if (state == State::Pressed) fill = {0.25, 0.04, 0.04};
    if (state == State::Disabled) fill = {0.25, 0.25, 0.25}, cross = {0.55, 0.55, 0.55};
    cairo_arc(cr, 12.5, 13, 11, 0, 2 * kPi);
    cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, cross.r, cross.g, cross.b);
    cairo_set_line_width(cr, 2.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 8, 8.5);
    cairo_line_to(cr, 17, 17.5);
    cairo_move_to(cr, 17, 8.5);
    cairo_line_to(cr, 8, 17.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return s;
}

// 844 x 14: the full bar (amber) or the empty groove.
cairo_surface_t* Bar(bool full) {
    cairo_surface_t* s = NewImage(844, 14);
    cairo_t* cr = cairo_create(s);
    RoundedRect(cr, 0.5, 0.5, 843, 13, 5);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 14);
    if (full) {
        cairo_pattern_add_color_stop_rgb(p, 0, 1.0, 0.80, 0.38);
        cairo_pattern_add_color_stop_rgb(p, 0.5, 0.85, 0.52, 0.12);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.55, 0.30, 0.05);
    } else {
        cairo_pattern_add_color_stop_rgb(p, 0, 0.05, 0.05, 0.06);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.16, 0.18);
    }
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, kGoldDark.r, kGoldDark.g, kGoldDark.b, 1.0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return s;
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<unsigned char>*>(closure)->insert(static_cast<std::vector<unsigned char>*>(closure)->end(),
                                                              data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const State states[] = {State::Normal, State::Disabled, State::Hover, State::Pressed};
    std::vector<std::pair<int, cairo_surface_t*>> images;
    images.push_back({200, Background()});
    for (int i = 0; i < 4; ++i)  // start game: 192 x 117, body in the part below the progress bar
        images.push_back({201 + i, BigButton(192, 117, 8, 28, 176, 62, "PLAY", "DejaVu Serif Bold 30px", states[i])});
    for (int i = 0; i < 4; ++i)
        images.push_back({205 + i, BigButton(198, 94, 12, 18, 148, 52, "OPTIONS", "DejaVu Sans Bold 17px", states[i])});
    for (int i = 0; i < 4; ++i)
        images.push_back({209 + i, BigButton(198, 94, 12, 18, 148, 52, "REGISTER", "DejaVu Sans Bold 17px", states[i])});
    for (int i = 0; i < 4; ++i) images.push_back({213 + i, CloseButton(states[i])});
    images.push_back({217, Bar(true)});
    images.push_back({218, Bar(false)});

    std::ofstream source(out + "/ArtworkResources.cpp");
    source << "// Generated by GenerateArtwork; do not edit.\n#include \"ArtworkResources.h\"\n\nnamespace {\n";
    std::string table;
    for (const auto& [id, surface] : images) {
        const std::string png = out + "/" + std::to_string(id) + ".png";
        if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cannot write %s\n", png.c_str());
            return 1;
        }
        std::vector<unsigned char> bytes;
        cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
        cairo_surface_destroy(surface);
        source << "const unsigned char kPng" << id << "[] = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) source << (i == 0 ? "\n" : i % 24 ? "," : ",\n") << int(bytes[i]);
        source << "};\n";
        table += "    {" + std::to_string(id) + ", \"PNG\", kPng" + std::to_string(id) + ", sizeof kPng" +
                 std::to_string(id) + "},\n";
    }
    source << "const platform::ResourceEntry kEntries[] = {\n" << table << "};\n}  // namespace\n\n"
           << "namespace artwork {\nconst platform::ResourceModule& ArtworkResources() {\n"
           << "    static const platform::ResourceModule module{kEntries, sizeof kEntries / sizeof kEntries[0]};\n"
           << "    return module;\n}\n}  // namespace artwork\n";
    return source ? 0 : 1;
}
