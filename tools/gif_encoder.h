// A small GIF writer of our own, for the sample pictures, the test fixtures, the benchmark and the
// fuzz seeds. It writes what real encoders write, and on request the odd things they sometimes
// write, so that the decoder can be tested against both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gifgen {

using Rgb = std::array<std::uint8_t, 3>;

struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height colour indices, rows top to bottom
  std::vector<Rgb> palette;          // 2..256 entries; padded to a power of two when written
};

// A block written between the colour table and the image descriptor, e.g. a comment (label 0xFE)
// or a graphic control extension (label 0xF9). The data is split into sub-blocks of at most 255.
struct Extension {
  std::uint8_t label = 0xFE;
  std::vector<std::uint8_t> data;
};

struct EncodeOptions {
  bool interlaced = false;
  bool global_table = true;     // false: screen flags bit 7 clear and no table written
  bool local_table = false;     // the palette as a local colour table after the descriptor
  int min_code_size = 0;        // 0: the smallest that holds the palette (at least 2)
  int sub_block_size = 255;     // 1..255: the length of every data sub-block but the last
  bool clear_first = true;      // false: the raster starts without a clear code
  bool clear_when_full = true;  // false: the table stays full and codes go on at 12 bits
  std::vector<Extension> extensions;
  std::uint16_t left = 0;  // image position in the descriptor
  std::uint16_t top = 0;
  bool trailer = true;
};

// A whole GIF file holding the picture as its one image: "GIF89a" when there are extensions,
// else "GIF87a"; a logical screen of left + width by top + height (at most 65535).
// Throws std::invalid_argument for a pixel count other than width * height, more than 256
// colours, a sub-block size outside 1..255, a minimum code size outside 2..9 (0 aside), or a
// pixel that the minimum code size cannot hold.
std::vector<std::uint8_t> encode_gif(const Picture& picture, const EncodeOptions& options = {});

// The LZW raster of `pixels`: the minimum code size byte, the data sub-blocks and the block
// terminator. `min_code_size` 2..9, or 0 for the smallest that holds the largest pixel (at least
// 2); options.min_code_size is not looked at. Throws std::invalid_argument as encode_gif does.
std::vector<std::uint8_t> encode_raster(const std::vector<std::uint8_t>& pixels, int min_code_size,
                                        const EncodeOptions& options = {});

// Pictures for samples, tests and benchmarks, the same for the same arguments:
//   "photo"   256 colours, a smooth scene ordered-dithered onto a fixed palette
//   "drawing" few colours, long runs (shapes on a plain ground)
//   "noise"   256 colours at random, the worst case for LZW
//   "flat"    one colour, the best case
// Any size from 0 x 0 works. Throws std::invalid_argument for another kind.
Picture make_picture(std::string_view kind, std::uint16_t width, std::uint16_t height,
                     std::uint32_t seed = 1);

}  // namespace gifgen
