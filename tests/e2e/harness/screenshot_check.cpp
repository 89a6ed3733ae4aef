// Compares what a window shows with the picture it should show.
//
//   lorimex_screenshot_check WINDOW_ID EXPECTED.png WIDTH HEIGHT
//   lorimex_screenshot_check WINDOW_ID --save OUT.ppm
//
// The window's contents are read from the X server. The window must be WIDTH x HEIGHT, and under
// the centre of the block where each expected pixel lands it must hold that pixel's colour
// exactly. The centres are what nearest-neighbour scaling must get right whatever its rounding at
// the edges of the blocks; a smoothed, cropped, shifted or wrongly coloured picture fails there.
//
// With --save the window's contents are written as a binary PPM instead, for a test that compares
// two moments of the window with each other.
//
// Exit status: 0 they match, 1 they differ or the window cannot be read yet (with a line saying
// why), 2 a bad command line or an unreadable PNG.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // 3 a pixel
};

std::optional<Rgb> read_png(const char* path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Rgb rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.bytes.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return rgb;
}

bool x_error = false;
int note_x_error(Display*, XErrorEvent*) {
  x_error = true;
  return 0;
}

// The component that `mask` selects, scaled to 8 bits.
std::uint8_t component(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

// The window's contents, or nothing when it is not there or not mapped yet.
std::optional<Rgb> read_window(Window window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  XSetErrorHandler(note_x_error);
  XWindowAttributes attributes{};
  std::optional<Rgb> rgb;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    if (image != nullptr && !x_error) {
      rgb.emplace();
      rgb->width = static_cast<std::uint32_t>(image->width);
      rgb->height = static_cast<std::uint32_t>(image->height);
      rgb->bytes.resize(std::size_t{rgb->width} * rgb->height * 3);
      std::uint8_t* out = rgb->bytes.data();
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          *out++ = component(pixel, image->red_mask);
          *out++ = component(pixel, image->green_mask);
          *out++ = component(pixel, image->blue_mask);
        }
      }
    }
    if (image != nullptr) XDestroyImage(image);
  }
  XCloseDisplay(display);
  return rgb;
}

std::uint32_t centre(std::uint32_t at, std::uint32_t source, std::uint32_t destination) {
  return static_cast<std::uint32_t>((2ull * at + 1) * destination / (2ull * source));
}

}  // namespace

int save(const char* window_id, const char* path) {
  const std::optional<Rgb> shot = read_window(std::strtoul(window_id, nullptr, 0));
  if (!shot) {
    std::printf("window %s cannot be read\n", window_id);
    return 1;
  }
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  std::fprintf(out, "P6\n%u %u\n255\n", shot->width, shot->height);
  const bool written =
      std::fwrite(shot->bytes.data(), 1, shot->bytes.size(), out) == shot->bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[2]) == "--save") return save(argv[1], argv[3]);
  if (argc != 5) {
    std::fputs("usage: lorimex_screenshot_check WINDOW_ID EXPECTED.png WIDTH HEIGHT\n", stderr);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const std::optional<Rgb> expected = read_png(argv[2]);
  if (!expected) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const std::optional<Rgb> shot = read_window(window);
  if (!shot) {
    std::printf("window %s cannot be read\n", argv[1]);
    return 1;
  }
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (shot->width != width || shot->height != height) {
    std::printf("the window is %ux%u, not %ux%u\n", shot->width, shot->height, width, height);
    return 1;
  }
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < expected->height; ++y) {
    for (std::uint32_t x = 0; x < expected->width; ++x) {
      const std::uint32_t sx = centre(x, expected->width, width);
      const std::uint32_t sy = centre(y, expected->height, height);
      const std::uint8_t* want = &expected->bytes[(std::size_t{y} * expected->width + x) * 3];
      const std::uint8_t* got = &shot->bytes[(std::size_t{sy} * width + sx) * 3];
      if (want[0] == got[0] && want[1] == got[1] && want[2] == got[2]) continue;
      if (wrong++ == 0) {
        std::printf("pixel %u,%u is %u,%u,%u at %u,%u of the window, not %u,%u,%u\n", x, y, got[0],
                    got[1], got[2], sx, sy, want[0], want[1], want[2]);
      }
    }
  }
  if (wrong > 0) {
    std::printf("%zu of %u pixels differ\n", wrong, expected->width * expected->height);
    return 1;
  }
  return 0;
}
