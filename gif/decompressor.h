// The LZW decompressor: rebuilds the string table from the codes of one image, unwinds each code
// into pixels and hands the pixels to paint_row a line at a time.
//
// It knows neither the image height nor the interlacing: every line the data holds goes to
// paint_row in the order decoded, lines beyond the image height included.
#pragma once

#include <cstdint>

namespace gif {

// Results of decode_image. The stream reader goes on to the trailer whatever the result.
enum DecodeResult : std::int16_t {
  decode_done = 0,         // the end code came and every decoded pixel has been painted
  decode_not_started = 1,  // nothing painted: no usable minimum code size, no line, or no memory
  decode_cut_short = 2,    // the raster data broke off; the pixels decoded up to there are painted
};

// Sets the code constants for an LZW minimum code size of 2..9 (decode_image checks the range),
// empties the string table and resets the code reader. Returns 0.
std::int16_t init_decoder(std::uint16_t min_code_size);

// Reads the minimum code size and the raster data of one image from image_file and paints it in
// lines of line_width pixels.
DecodeResult decode_image(std::uint16_t line_width);

}  // namespace gif
