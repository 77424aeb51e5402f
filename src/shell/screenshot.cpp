// Saves the whole X display as PNG and says how many colours it holds, so a caller can tell a
// drawn window from an empty screen.
//   morv-screenshot OUT.png
#include <gdk/gdk.h>

#include <cstdio>
#include <unordered_set>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morv-screenshot OUT.png\n");
    return 2;
  }
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "morv-screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!image) {
    std::fprintf(stderr, "morv-screenshot: cannot read the display\n");
    return 1;
  }
  std::unordered_set<guint32> colours;
  const int stride = gdk_pixbuf_get_rowstride(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert((guint32{p[0]} << 16) | (guint32{p[1]} << 8) | p[2]);
    }
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(image, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "morv-screenshot: %s\n", error->message);
    return 1;
  }
  std::printf("%dx%d %zu colours\n", width, height, colours.size());
  g_object_unref(image);
  return 0;
}
