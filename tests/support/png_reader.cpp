#include "support/png_reader.h"

#include <png.h>

#include <cstdio>

namespace {

// Holds nothing that needs destroying across libpng's longjmp.
bool read_into(std::FILE* file, PaletteImage& image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  image.color_type = png_get_color_type(png, info);
  image.has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0) {
    for (int i = 0; i < count; ++i) {
      image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
  }
  if (image.bit_depth == 8 && image.color_type == PNG_COLOR_TYPE_PALETTE) {
    image.indices.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      png_read_row(png, image.indices.data() + static_cast<std::size_t>(y) * image.width, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<PaletteImage> read_palette_png(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  PaletteImage image;
  const bool ok = read_into(file, image);
  std::fclose(file);
  if (!ok) return std::nullopt;
  return image;
}
