// Picture files broken in the ways GIF decoders have long been broken by: codes past the table,
// looping chains, impossible code sizes and dimensions, strings longer than the line, data that
// stops early, colours the table never gave. Each is the smallest file that shows its fault. The
// end-to-end table of broken files runs them through the viewer, and the fuzz seeds start from
// them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/gif_builders.h"

namespace broken {

using giftest::Bytes;
using giftest::concat;

// Codes at the widths a decoder reads them: every code but the first after a clear makes a table
// entry until the table holds 4096, and the width grows to 12 bits with the table.
class CodeStream {
 public:
  explicit CodeStream(unsigned min_code_size) : min_code_size_(min_code_size) { restart(); }

  CodeStream& clear() {
    writer_.put(1u << min_code_size_, width_);
    restart();
    return *this;
  }
  CodeStream& code(unsigned c) {
    writer_.put(c, width_);
    if (fresh_) {
      fresh_ = false;
      return *this;
    }
    if (next_slot_ < 4096) ++next_slot_;
    if (next_slot_ >= (1u << width_) && width_ < 12) ++width_;
    return *this;
  }
  CodeStream& codes(std::initializer_list<unsigned> list) {
    for (unsigned c : list) code(c);
    return *this;
  }
  CodeStream& end() {
    writer_.put((1u << min_code_size_) + 1, width_);
    return *this;
  }
  // The packed codes alone, without sub-blocks.
  Bytes bytes() const { return writer_.bytes(); }
  // The minimum code size byte, the codes in sub-blocks and the block terminator.
  Bytes raster(std::size_t block_size = 255) const {
    return giftest::raster(static_cast<std::uint8_t>(min_code_size_), writer_, block_size);
  }

 private:
  void restart() {
    width_ = min_code_size_ + 1;
    next_slot_ = (1u << min_code_size_) + 2;
    fresh_ = true;
  }

  unsigned min_code_size_;
  unsigned width_ = 0;
  unsigned next_slot_ = 0;
  bool fresh_ = true;
  giftest::CodeWriter writer_;
};

// The four colours of every file here, as 8-bit components: 0 black, 1 red, 2 green, 3 blue.
inline const Bytes four_colours = {0, 0, 0, 252, 0, 0, 0, 252, 0, 0, 0, 252};

inline Bytes word(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// Signature, a 64x64 logical screen and a global table of the four colours.
inline Bytes head() {
  return concat({{'G', 'I', 'F', '8', '9', 'a'},
                 word(64),
                 word(64),
                 {0x81, 0, 0},  // global table of 2^(1+1) entries, background 0, no aspect
                 four_colours});
}

inline constexpr std::uint8_t plain = 0x00;
inline constexpr std::uint8_t interlaced = 0x40;

// The image separator and a descriptor at 0,0 with no local table.
inline Bytes descriptor(std::uint16_t width, std::uint16_t height, std::uint8_t flags = plain) {
  return concat({{0x2C}, word(0), word(0), word(width), word(height), {flags}});
}

inline Bytes picture(std::uint16_t width, std::uint16_t height, const Bytes& raster,
                     std::uint8_t flags = plain) {
  return concat({head(), descriptor(width, height, flags), raster, {0x3B}});
}

// The literals 1 2 3 1 2 3 ... : `count` pixels that never make use of the table.
inline CodeStream literals(unsigned count, unsigned min_code_size = 2) {
  CodeStream s(min_code_size);
  s.clear();
  for (unsigned i = 0; i < count; ++i) s.code(i % 3 + 1);
  return s;
}

// The table's largest code, far past the next free slot (258) after one pixel: decoded as the
// next free slot would be, the pixel twice.
inline Bytes code_above_next_slot() {
  return picture(3, 1, CodeStream(8).clear().codes({3, 511}).end().raster());
}

// The table filled to 4096 by 4091 literals, then codes that use it at 12 bits with no clear:
// slot 4095 (the last two literals) and a literal, which make no entry.
inline constexpr unsigned full_table_literals = 4091;
inline Bytes codes_into_a_full_table() {
  CodeStream s = literals(full_table_literals);
  s.codes({4095, 2}).end();
  return picture(320, 20, s.raster());
}

// A code above next_slot becomes the old code, so the next entry names itself as its prefix:
// slot 7 = (7, 0). Unwinding 7 then never reaches a pixel, and only the bound on the pixel stack
// ends it. The literal 2 after it is never decoded: the image ends at the loop.
inline Bytes self_referencing_chain() {
  return picture(8, 1, CodeStream(2).clear().codes({1, 7, 7, 7, 2}).end().raster());
}

// Two pixels of valid data behind a minimum code size byte of `size`.
inline Bytes min_code_size(std::uint8_t size) {
  Bytes raster = CodeStream(2).clear().codes({1, 2}).end().raster();
  raster[0] = size;
  return picture(2, 1, raster);
}

// Size 9 is the largest the decoder takes: 10-bit codes, and a code below the clear code 512 is
// the pixel of its low 8 bits (300 is 44).
inline Bytes min_code_size_9() {
  return picture(1, 1, CodeStream(9).clear().code(300).end().raster());
}

// Eight pixels 1 2 3 1 2 3 1 2 in an image of the given size.
inline Bytes eight_pixels(std::uint16_t width, std::uint16_t height, std::uint8_t flags = plain) {
  return picture(width, height, literals(8).end().raster(), flags);
}

// 400 pixels on one line of an image far wider than any screen: what lies past the screen's edge
// is dropped.
inline Bytes wide_line() {
  return picture(65535, 1, literals(400).end().raster());
}

// 30 lines of one pixel in an interlaced image of the greatest height: the first pass alone lands
// every 8th row, down past the bottom of any screen.
inline Bytes tall_interlaced() {
  return picture(1, 65535, literals(30).end().raster(), interlaced);
}

// Strings of two and three pixels (1 2, 2 1, 1 2 2) in an image one or two pixels wide: every
// string but the first two runs past the end of its line.
inline Bytes strings_past_the_line(std::uint16_t width, std::uint16_t height) {
  return picture(width, height, CodeStream(2).clear().codes({1, 2, 6, 7, 8}).end().raster());
}

// Six pixels 3 1 2 3 1 2, exactly three bytes of codes, into an image of 4x3.
inline Bytes six_pixel_codes() {
  CodeStream s(2);
  s.clear().codes({3, 1, 2, 3, 1, 2});
  return s.bytes();
}

// The file ends right after a whole sub-block: no end code, no block terminator, no trailer.
inline Bytes ends_inside_the_raster() {
  return concat({head(), descriptor(4, 3), {2, 3}, six_pixel_codes()});
}

// A second sub-block that announces 5 bytes and has 2 before the file ends; its bytes hold more
// codes, which must not be decoded.
inline Bytes sub_block_cut_short() {
  return concat({ends_inside_the_raster(), {5, 0xFF, 0xFF}});
}

// The block terminator where a code should come: the data ends without its end code.
inline Bytes terminator_before_the_end_code() {
  return concat({ends_inside_the_raster(), {0, 0x3B}});
}

// Colours 200 and 255 from a table of four: the screen holds them, the DAC gives them no colour.
inline Bytes colours_beyond_the_table() {
  return picture(3, 1, CodeStream(8).clear().codes({200, 255, 1}).end().raster());
}

inline Bytes no_trailer() {
  Bytes file = eight_pixels(4, 2);
  file.pop_back();
  return file;
}

inline Bytes no_image() {
  return concat({head(), {0x3B}});
}

inline Bytes not_a_gif() {
  const std::string text = "This is not a picture.\n";
  return Bytes(text.begin(), text.end());
}

// Every fixture above, named, for the fuzz seeds.
inline std::vector<std::pair<std::string, Bytes>> all() {
  return {
      {"code-above-next-slot", code_above_next_slot()},
      {"codes-into-a-full-table", codes_into_a_full_table()},
      {"self-referencing-chain", self_referencing_chain()},
      {"min-code-size-0", min_code_size(0)},
      {"min-code-size-1", min_code_size(1)},
      {"min-code-size-10", min_code_size(10)},
      {"min-code-size-12", min_code_size(12)},
      {"min-code-size-255", min_code_size(255)},
      {"min-code-size-9", min_code_size_9()},
      {"size-0x0", eight_pixels(0, 0)},
      {"size-4x0", eight_pixels(4, 0)},
      {"size-4x0-interlaced", eight_pixels(4, 0, interlaced)},
      {"size-65535x65535", eight_pixels(65535, 65535)},
      {"size-65535x65535-interlaced", eight_pixels(65535, 65535, interlaced)},
      {"wide-line", wide_line()},
      {"tall-interlaced", tall_interlaced()},
      {"strings-past-the-line-1", strings_past_the_line(1, 9)},
      {"strings-past-the-line-2", strings_past_the_line(2, 2)},
      {"ends-inside-the-raster", ends_inside_the_raster()},
      {"sub-block-cut-short", sub_block_cut_short()},
      {"terminator-before-the-end-code", terminator_before_the_end_code()},
      {"colours-beyond-the-table", colours_beyond_the_table()},
      {"no-trailer", no_trailer()},
      {"no-image", no_image()},
      {"not-a-gif", not_a_gif()},
  };
}

}  // namespace broken
