/*
 * Fetches the root window's pixels from the X server, repacks them as 8-bit RGB and writes them
 * out as a PNG. The result is false when the display cannot be opened, the image cannot be fetched
 * or the file cannot be saved.
 */
#include "e2e/display_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "e2e/app_session.hpp"

namespace tarrow::e2e {

bool capture_display(const std::filesystem::path& file) {
    Display* x = XOpenDisplay(display());
    if (!x) return false;
    Window root = DefaultRootWindow(x);
    XWindowAttributes attrs;
    XGetWindowAttributes(x, root, &attrs);
    XImage* image = XGetImage(x, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    bool saved = false;
    if (image) {
        GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
        guchar* pixels = gdk_pixbuf_get_pixels(picture);
        // Rows may be padded, so each row starts at a multiple of the stride rather than of width
        // times 3.
        int stride = gdk_pixbuf_get_rowstride(picture);
        for (int y = 0; y < attrs.height; ++y)
            for (int px = 0; px < attrs.width; ++px) {
                unsigned long value = XGetPixel(image, px, y);
                guchar* out = pixels + y * stride + px * 3;
                // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
                // 0x336699 gives 0x33, 0x66 and 0x99.
                out[0] = static_cast<guchar>((value & image->red_mask) >> 16);
                out[1] = static_cast<guchar>((value & image->green_mask) >> 8);
                out[2] = static_cast<guchar>(value & image->blue_mask);
            }
        saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(picture);
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return saved;
}

}  // namespace tarrow::e2e
