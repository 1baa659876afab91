// x11-window-icon WINDOW IMAGE
//
// Tells whether the icon the X window WINDOW (a decimal id) carries for the
// desktop (_NET_WM_ICON) holds the picture in the file IMAGE, pixel for
// pixel, for the window UI's tests. Prints the sizes the window carries.
// Exit status: 0 it does, 1 it does not, 2 bad usage, no display or an
// unreadable image.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The picture as the property holds it: one ARGB value per pixel.
std::vector<unsigned long> argbOf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<unsigned long> argb;
  argb.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const unsigned long a = alpha ? p[3] : 255;
      argb.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
  return argb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-window-icon WINDOW IMAGE\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[2], &error);
  if (!image) {
    std::fprintf(stderr, "x11-window-icon: %s\n", error ? error->message : "unreadable image");
    return 2;
  }
  const long width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const std::vector<unsigned long> expected = argbOf(image);
  g_object_unref(image);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11-window-icon: cannot open the display\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 10);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Format 32 comes as longs: width, height, then width*height pixels, repeated.
    const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
    unsigned long at = 0;
    while (at + 2 <= count) {
      const unsigned long w = values[at], h = values[at + 1];
      if (w == 0 || h == 0 || (count - at - 2) / w < h) break;
      std::printf("%lux%lu\n", w, h);
      if (static_cast<long>(w) == width && static_cast<long>(h) == height) {
        bool same = true;
        for (unsigned long i = 0; i < w * h && same; ++i) same = (values[at + 2 + i] & 0xFFFFFFFFUL) == expected[i];
        found = found || same;
      }
      at += 2 + w * h;
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return found ? 0 : 1;
}
