// Images of the translucent toolkit: ARGB pictures loaded from the program's PNG resources.
#pragma once

#include <memory>

#include "platform/Resources.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// An ARGB32 picture (premultiplied alpha, as cairo keeps it).
class Image {
public:
    explicit Image(cairo_surface_t* surface);  // takes the reference
    Image(int width, int height);               // fully transparent
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int Width() const;
    int Height() const;
    cairo_surface_t* Surface() const { return surface_; }
    // The pixel at (x, y) as 0xAARRGGBB (premultiplied); 0 outside the picture.
    unsigned int Pixel(int x, int y) const;

private:
    cairo_surface_t* surface_;
};

// The resource of that id and type (null module: the program's own) decoded as PNG; null when it is missing or
// cannot be decoded.
std::unique_ptr<Image> LoadResourceImage(int id, const char* type, const platform::ResourceModule* module);

}  // namespace ui
