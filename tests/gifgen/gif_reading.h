// Two readers for what the GIF writer wrote, neither sharing code with it: giflib, and a
// textbook LZW reader of our own that also reports how the stream was put together (clear
// codes, sub-block lengths, padding), which giflib does not tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/gif_encoder.h"

namespace gifgen_test {

using gifgen::Rgb;

struct GiflibExtension {
  int function = 0;  // the label, or 0 for a continuation sub-block
  std::vector<std::uint8_t> bytes;
};

struct GiflibImage {
  std::string error;  // empty when giflib read the whole file
  int screen_width = 0;
  int screen_height = 0;
  int image_count = 0;
  std::vector<Rgb> global_table;  // empty when the file has none
  std::vector<Rgb> local_table;   // of the first image; empty when it has none
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<std::uint8_t> pixels;         // display order: giflib puts interlaced rows in place
  std::vector<GiflibExtension> extensions;  // those before the first image
};

GiflibImage read_with_giflib(std::span<const std::uint8_t> file);

// Where the blocks of a one-image file lie, found by walking its block structure.
struct FileLayout {
  std::string error;  // empty when the walk reached the trailer or the end of the file
  std::uint8_t screen_flags = 0;
  std::size_t global_table_entries = 0;
  std::vector<std::uint8_t> extension_labels;
  std::uint8_t image_flags = 0;
  std::size_t local_table_entries = 0;
  std::size_t raster_at = 0;  // the minimum code size byte
  bool trailer = false;       // 0x3B right after the raster, and the last byte
};

FileLayout walk_gif(std::span<const std::uint8_t> file);

struct RasterReading {
  std::string error;  // empty when the raster is well formed, its end code included
  int min_code_size = 0;
  std::size_t length = 0;  // bytes from the minimum code size to the block terminator, both in
  std::vector<std::size_t> block_lengths;
  std::vector<std::uint8_t> pixels;
  std::size_t code_count = 0;  // the clear and end codes included
  bool first_is_clear = false;
  std::size_t clear_codes = 0;
  // The table size a decoder had when each clear code after the first code came.
  std::vector<std::size_t> table_at_clear;
  std::size_t codes_while_full = 0;  // codes read while the table held all 4096
  int widest_code = 0;
};

// The raster from its minimum code size byte to its block terminator. Any minimum code size from
// 2 to 11 is read, so that sizes giflib refuses can be checked too.
RasterReading read_raster(std::span<const std::uint8_t> raster);

// The rows of a display-order picture in the order an interlaced GIF sends them.
std::vector<std::uint8_t> interlaced_order(const std::vector<std::uint8_t>& pixels,
                                           std::size_t width, std::size_t height);

}  // namespace gifgen_test
