// Build step: draws the application mark (the light bird on the dark rounded square)
// as 32 x 32 straight-alpha RGBA and writes it as a C++ array for the executable, and,
// from the same drawing, the PNG icons that the install puts in the desktop's icon theme.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Splits 0xRRGGBB into cairo's 0 to 1 range: 0xff8a3d gives 1.0, 0.541 and 0.239. The colour stays
// the context's source until another replaces it.
void rgb(cairo_t* cr, unsigned hex) {
    cairo_set_source_rgb(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0);
}

// cairo_arc joins each arc to the previous one with a straight line, which makes the right, bottom
// and left sides; closing the path adds the top. r must not exceed half of size, or the corners
// overlap.
void rounded_square(cairo_t* cr, double size, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, size - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, size - r, size - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, size - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Paints back to front, so the order of the shapes decides what covers what. Each fill or stroke
// also clears the path.
void draw_bird(cairo_t* cr) {
    // body and tail
    cairo_new_path(cr);
    cairo_move_to(cr, 41, 23);
    cairo_curve_to(cr, 49, 27, 52, 35, 48, 42);
    cairo_curve_to(cr, 44, 49, 34, 51, 25, 49);
    cairo_line_to(cr, 9, 53);
    cairo_line_to(cr, 13, 47.5);
    cairo_line_to(cr, 8, 44);
    cairo_line_to(cr, 21, 42);
    cairo_curve_to(cr, 22, 32, 30, 24, 41, 23);
    cairo_close_path(cr);
    rgb(cr, 0xc7cfd8);
    cairo_fill(cr);
    // head
    cairo_new_path(cr);
    // No colour is set here: the head takes the body's, which is still the source.
    cairo_arc(cr, 45, 19, 6.5, 0, 2 * M_PI);
    cairo_fill(cr);
    // neck sheen, gradient across its bounding box
    cairo_new_path(cr);
    cairo_move_to(cr, 38.5, 22);
    cairo_curve_to(cr, 40, 27.5, 46, 29.5, 49.5, 25);
    cairo_curve_to(cr, 49, 22.5, 46, 21.5, 43, 22);
    cairo_close_path(cr);
    double x0, y0, x1, y1;
    // Must be read before the fill clears the path. The gradient then runs from the box's top left
    // corner to its bottom right.
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_pattern_t* sheen = cairo_pattern_create_linear(x0, y0, x1, y1);
    cairo_pattern_add_color_stop_rgb(sheen, 0, 0x3f / 255.0, 0xcf / 255.0, 0x9a / 255.0);
    cairo_pattern_add_color_stop_rgb(sheen, 1, 0x9b / 255.0, 0x7b / 255.0, 0xff / 255.0);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    // Drops only our reference; the context holds its own while the pattern is its source.
    cairo_pattern_destroy(sheen);
    // beak
    cairo_new_path(cr);
    cairo_move_to(cr, 50.5, 17.6);
    cairo_line_to(cr, 56, 20);
    cairo_line_to(cr, 50.6, 21.4);
    cairo_close_path(cr);
    rgb(cr, 0x5d6772);
    cairo_fill(cr);
    // eye
    cairo_new_path(cr);
    cairo_arc(cr, 47, 17.8, 1.6, 0, 2 * M_PI);
    rgb(cr, 0xff8a3d);
    cairo_fill(cr);
    // wing
    cairo_new_path(cr);
    cairo_move_to(cr, 24, 37);
    cairo_curve_to(cr, 30, 30.5, 40, 31, 45, 36);
    cairo_curve_to(cr, 39, 43, 30, 44.5, 22.5, 42.5);
    cairo_close_path(cr);
    rgb(cr, 0xa9b3be);
    cairo_fill(cr);
    // Width and caps serve both the wing bars and the feet. The width scales with the drawing: at
    // 32 pixels it is 1.8 x 60/64 x 0.5, about 0.84 pixel.
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // wing bars
    cairo_new_path(cr);
    cairo_move_to(cr, 29, 38.6);
    cairo_line_to(cr, 39.5, 37.4);
    // A new move_to starts a separate line, so one stroke draws both bars without joining them.
    cairo_move_to(cr, 27.5, 41.6);
    cairo_line_to(cr, 37.5, 40.6);
    rgb(cr, 0x3a434d);
    cairo_stroke(cr);
    // feet
    cairo_new_path(cr);
    cairo_move_to(cr, 34, 50);
    cairo_line_to(cr, 33, 55);
    cairo_move_to(cr, 30, 50.5);
    cairo_line_to(cr, 29, 55);
    rgb(cr, 0xe98a8a);
    cairo_stroke(cr);
}

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The mark at `size` x `size` pixels, premultiplied ARGB; every size comes from this one drawing.
Surface draw_mark(int size) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    {
        // The inner block ends the context's life before the surface is flushed and handed on.
        std::unique_ptr<cairo_t, ContextFree> owner(cairo_create(surface.get()));
        cairo_t* cr = owner.get();
        cairo_scale(cr, size / 64.0, size / 64.0);  // the mark is drawn on a 64 x 64 grid
        rounded_square(cr, 64, 15);
        rgb(cr, 0x2b333d);
        cairo_fill(cr);
        // Moving before scaling keeps the offset in full grid units. A bird point (x, y) lands at
        // (2 + 0.9375x, 1 + 0.9375y), so the eye at (47, 17.8) goes to about (46.06, 17.69).
        cairo_translate(cr, 2, 1);
        cairo_scale(cr, 60 / 64.0, 60 / 64.0);
        draw_bird(cr);
    }
    // Finishes pending drawing, which cairo requires before write_window_icon reads the pixels
    // directly.
    cairo_surface_flush(surface.get());
    return surface;
}

bool write_window_icon(const char* path) {
    constexpr int kSize = 32;
    Surface surface = draw_mark(kSize);
    std::ofstream out(path);
    out << "// Generated at build time: the application mark as 32 x 32 RGBA.\n"
           "#include <array>\n#include <cstdint>\n#include <span>\n\n"
           "namespace tarrow {\n\nnamespace {\nconstexpr std::array<std::uint8_t, "
        << kSize * kSize * 4 << "> kIcon = {";
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Rows may be padded, so they are addressed by stride and not by width x 4.
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < kSize; ++y) {
        out << "\n   ";
        for (int x = 0; x < kSize; ++x) {
            std::uint32_t px;
            // Cairo stores each pixel as a native-endian 32-bit word with alpha on top, so reading
            // a whole word makes the shifts right on either byte order.
            __builtin_memcpy(&px, data + y * stride + x * 4, 4);
            unsigned a = px >> 24;
            // Undoes the alpha scaling, rounding to nearest: c = 64 with a = 128 gives (16320 +
            // 64) / 128 = 128. A fully transparent pixel gives 0 instead of dividing by zero.
            auto unpremultiply = [a](unsigned c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
            unsigned r = unpremultiply((px >> 16) & 0xff), g = unpremultiply((px >> 8) & 0xff),
                     b = unpremultiply(px & 0xff);
            out << ' ' << r << ',' << g << ',' << b << ',' << a << ',';
        }
    }
    out << "\n};\n}  // namespace\n\nstd::span<const std::uint8_t> window_icon_rgba() { return kIcon; }\n\n"
           "}  // namespace tarrow\n";
    // Closing first pushes out buffered data, so a late write error still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// OUTPUT.cpp gets the window icon; each SIZE:FILE.png pair gets the mark at that size.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp [SIZE:FILE.png ...]\n", argv[0]);
        return 2;
    }
    if (!write_window_icon(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto colon = arg.find(':');
        // Only the first colon splits: "48:a.png" gives size 48 and a path starting at index 3. A
        // missing colon or a size that is not a number gives 0, which the range check rejects.
        int size = colon == std::string::npos ? 0 : std::atoi(arg.substr(0, colon).c_str());
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "bad icon argument %s (want SIZE:FILE.png)\n", argv[i]);
            return 2;
        }
        Surface surface = draw_mark(size);
        // Cairo converts to straight alpha itself when writing a PNG, so no step like
        // unpremultiply is needed. A failure stops the run but leaves the files already written.
        if (cairo_surface_write_to_png(surface.get(), arg.c_str() + colon + 1) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cannot write %s\n", arg.c_str() + colon + 1);
            return 1;
        }
    }
    return 0;
}
