#include "display/pixels.h"

#include <algorithm>
#include <limits>

namespace display {

namespace {

// The source index of every destination column or row, worked out once per axis rather than
// once per pixel.
std::vector<std::uint32_t> source_map(std::uint32_t destination, std::uint32_t source) {
  std::vector<std::uint32_t> map(destination);
  for (std::uint32_t at = 0; at < destination; ++at)
    map[at] = nearest_source(at, destination, source);
  return map;
}

}  // namespace

std::array<std::uint32_t, dac_entries> argb_colours(const Screen& screen) {
  std::array<std::uint32_t, dac_entries> colours{};
  for (std::size_t i = 0; i < dac_entries; ++i) {
    const DacEntry& entry = screen.dac[i];
    colours[i] = 0xFF000000u | (std::uint32_t{dac_to_8bit(entry.red)} << 16) |
                 (std::uint32_t{dac_to_8bit(entry.green)} << 8) | dac_to_8bit(entry.blue);
  }
  return colours;
}

bool dac_changed(const Screen& screen, std::array<DacEntry, dac_entries>& shown) {
  if (screen.dac == shown) return false;
  shown = screen.dac;
  return true;
}

Screen scaled_screen(const Screen& screen, Extent size) {
  constexpr std::uint32_t side_limit = std::numeric_limits<std::uint16_t>::max();
  Screen scaled;
  scaled.dac = screen.dac;
  if (screen.width == 0 || screen.height == 0 ||
      screen.pixels.size() < std::size_t{screen.width} * screen.height) {
    return scaled;
  }
  scaled.width = static_cast<std::uint16_t>(std::min(size.width, side_limit));
  scaled.height = static_cast<std::uint16_t>(std::min(size.height, side_limit));
  scaled.pixels.resize(std::size_t{scaled.width} * scaled.height);
  const std::vector<std::uint32_t> columns = source_map(scaled.width, screen.width);
  std::uint8_t* out = scaled.pixels.data();
  for (std::uint32_t y = 0; y < scaled.height; ++y) {
    const std::uint8_t* row =
        &screen.pixels[std::size_t{nearest_source(y, scaled.height, screen.height)} * screen.width];
    for (std::uint32_t x = 0; x < scaled.width; ++x) *out++ = row[columns[x]];
  }
  return scaled;
}

std::vector<std::uint8_t> scaled_rgba(const Screen& screen, Extent picture, Extent canvas) {
  std::vector<std::uint8_t> rgba(std::size_t{canvas.width} * canvas.height * 4, 0);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xFF;
  picture.width = std::min(picture.width, canvas.width);
  picture.height = std::min(picture.height, canvas.height);
  const Screen scaled = scaled_screen(screen, picture);
  const auto colours = argb_colours(screen);
  for (std::uint32_t y = 0; y < scaled.height; ++y) {
    std::uint8_t* out = &rgba[std::size_t{y} * canvas.width * 4];
    for (std::uint32_t x = 0; x < scaled.width; ++x) {
      const std::uint32_t argb = colours[scaled.at(x, y)];
      *out++ = static_cast<std::uint8_t>(argb >> 16);
      *out++ = static_cast<std::uint8_t>(argb >> 8);
      *out++ = static_cast<std::uint8_t>(argb);
      *out++ = 0xFF;
    }
  }
  return rgba;
}

}  // namespace display
