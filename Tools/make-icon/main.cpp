// tsl-make-icon OUTPUT
//
// Draws the launcher's icon (a download arrow over a tray on a rounded
// tile) and writes it as an icon file with one 256x256 PNG image ("ic08"),
// a format the desktop's image loaders read. Drawn at build time, so the
// repository holds no binary picture. Exit status: 0 written, 1 failed.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kSize = 256;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void draw(cairo_t* cr) {
  // The tile: teal at the top to deep blue at the bottom.
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 16, 0, kSize - 16);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.16, 0.67, 0.72);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.09, 0.27, 0.55);
  roundedRect(cr, 16, 16, kSize - 32, kSize - 32, 44);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  cairo_set_source_rgb(cr, 1, 1, 1);
  // The arrow: a shaft and a head pointing down into the tray.
  cairo_rectangle(cr, 110, 52, 36, 82);
  cairo_fill(cr);
  cairo_move_to(cr, 76, 128);
  cairo_line_to(cr, 180, 128);
  cairo_line_to(cr, 128, 182);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The tray.
  cairo_set_line_width(cr, 16);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 60, 168);
  cairo_line_to(cr, 60, 204);
  cairo_line_to(cr, 196, 204);
  cairo_line_to(cr, 196, 168);
  cairo_stroke(cr);
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void bigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tsl-make-icon OUTPUT\n");
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, &append, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "tsl-make-icon: %s\n", cairo_status_to_string(status));
    return 1;
  }

  std::string icon = "icns";
  bigEndian32(icon, static_cast<std::uint32_t>(8 + 8 + png.size()));
  icon += "ic08";
  bigEndian32(icon, static_cast<std::uint32_t>(8 + png.size()));
  icon += png;

  const std::string output = argv[1];
  const std::string part = output + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "tsl-make-icon: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  if (std::rename(part.c_str(), output.c_str()) != 0) {
    std::perror("tsl-make-icon");
    return 1;
  }
  return 0;
}
