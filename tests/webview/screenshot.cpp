// Saves the whole X screen as a PNG: screenshot OUT.png
#include <gdk/gdk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot OUT.png\n");
    return 2;
  }
  // When no display can be opened, this returns false instead of aborting, so the tool can print a
  // message and exit with 1.
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  // Captures from the origin over the root window's full width and height.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "screenshot: %s\n", error ? error->message : "capture failed");
    return 1;
  }
  return 0;
}
