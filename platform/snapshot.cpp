#include "platform/snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

// libpng reports errors by longjmp, so this function holds nothing that needs destroying between
// the setjmp and the last libpng call: the output vector and the screen belong to the caller.
bool encode_into(const Screen& screen, std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, screen.width, screen.height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[dac_entries];
  for (std::size_t i = 0; i < dac_entries; ++i) {
    palette[i] = {dac_to_8bit(screen.dac[i].red), dac_to_8bit(screen.dac[i].green),
                  dac_to_8bit(screen.dac[i].blue)};
  }
  png_set_PLTE(png, info, palette, static_cast<int>(dac_entries));
  png_write_info(png, info);
  for (std::size_t y = 0; y < screen.height; ++y) {
    png_write_row(png, screen.pixels.data() + y * screen.width);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_palette_png(const Screen& screen) {
  std::vector<std::uint8_t> out;
  if (screen.width == 0 || screen.height == 0 || !encode_into(screen, out)) out.clear();
  return out;
}

bool write_snapshot(const Screen& screen, const std::string& path, std::string& error) {
  const std::vector<std::uint8_t> png = encode_palette_png(screen);
  if (png.empty()) {
    error = "the picture could not be encoded";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  const int saved_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    error = std::strerror(written ? errno : saved_errno);
    return false;
  }
  return true;
}

}  // namespace platform
