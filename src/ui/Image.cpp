/*
 * Wraps a cairo ARGB32 image surface in an owning Image and decodes PNG resources into one.
 * LoadResourceImage fetches the resource bytes and streams them to cairo through a reader that
 * advances an offset across them. A decoded surface of another format is painted onto a fresh
 * ARGB32 Image, so every Image handed out is ARGB32. Pixel reads one pixel straight from the
 * surface memory.
 */
#include "ui/Image.h"

#include <cairo.h>

#include <cstring>
#include <string_view>

namespace ui {

Image::Image(cairo_surface_t* surface) : surface_(surface) {}

Image::Image(int width, int height) : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {}

Image::~Image() { cairo_surface_destroy(surface_); }

int Image::Width() const { return cairo_image_surface_get_width(surface_); }

int Image::Height() const { return cairo_image_surface_get_height(surface_); }

// Flushing makes pending cairo drawing visible in the raw data. Each row starts stride bytes after
// the previous one and holds 4 bytes per pixel, so (3, 2) with stride 40 reads bytes 92 to 95.
unsigned int Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    unsigned int pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return pixel;
}

namespace {
struct PngReader {
    std::string_view bytes;
    std::size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto& reader = *static_cast<PngReader*>(closure);
    // Comparing against the remaining byte count fails the decode rather than reading past the
    // view; offset only grows on success, so it never exceeds the size.
    if (reader.bytes.size() - reader.offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader.bytes.data() + reader.offset, length);
    reader.offset += length;
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::unique_ptr<Image> LoadResourceImage(int id, const char* type, const platform::ResourceModule* module) {
    PngReader reader{platform::FindResource(id, type ? type : "", module)};
    // A missing resource returns null without calling cairo at all.
    if (reader.bytes.empty()) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    // On failure cairo hands back an error surface rather than null, and that surface still has to
    // be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Everything we draw on expects ARGB32, whatever the PNG held.
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        auto image = std::make_unique<Image>(cairo_image_surface_get_width(surface),
                                             cairo_image_surface_get_height(surface));
        cairo_t* cr = cairo_create(image->Surface());
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return image;
    }
    return std::make_unique<Image>(surface);
}

}  // namespace ui
