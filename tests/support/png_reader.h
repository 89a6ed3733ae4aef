// Reads a snapshot back: its header facts, palette and indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PaletteImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  bool has_transparency = false;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> indices;  // width * height, one byte each (bit depth 8)
};

std::optional<PaletteImage> read_palette_png(const std::string& path);
