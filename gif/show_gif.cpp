// The GIF stream reader: header, screen descriptor, colour tables into the DAC, the first image
// descriptor, the raster data handed to the decompressor, and the scan to the trailer.
//
// It reads only what it needs: the first image, placed at the top-left corner of the screen.
#include "gif/show_gif.h"

#include <cstddef>
#include <cstdint>

#include "gif/byte_source.h"
#include "gif/decompressor.h"
#include "gif/gif_state.h"
#include "platform/bios.h"

std::FILE* image_file = nullptr;

namespace {

using gif::read_byte;
using gif::read_word;
using gif::state;

constexpr std::int16_t extension_introducer = 0x21;
constexpr std::int16_t image_separator = 0x2C;
constexpr std::int16_t trailer = 0x3B;
constexpr std::int16_t colour_table_present = 0x80;
constexpr std::int16_t interlaced = 0x40;

// A colour table of 2^((flags AND 7) + 1) entries into dac_palette from entry 0 on; the entries it
// does not reach keep what they held. A byte past the end of the file is -1 here like everywhere
// in the fixed fields, and -1 shifted right stays all ones.
void read_colour_table(std::int16_t flags) {
  // 2 to 256 entries: a shift gives the power of two exactly.
  const unsigned entries = 1u << ((flags & 7) + 1);
  for (std::size_t i = 0; i < 3u * entries; ++i) {
    state.dac_palette[i] = static_cast<std::uint8_t>(read_byte() >> 2);
  }
}

void load_dac() {
  register_block regs;
  regs.ax = set_dac_block;
  regs.bx = 0;
  regs.cx = 256;
  regs.es = state.dac_palette.data();
  regs.dx = 0;
  software_interrupt(video_interrupt, regs);
}

// Passes over an extension's label and its sub-blocks up to the zero length. Returns false if the
// file ends first.
bool skip_extension() {
  if (read_byte() < 0) return false;
  for (;;) {
    const std::int16_t length = read_byte();
    if (length < 0) return false;
    if (length == 0) return true;
    for (std::int16_t i = 0; i < length; ++i) {
      if (read_byte() < 0) return false;
    }
  }
}

// Reads up to and including the image separator. Extensions are passed over whole, since their
// data may hold the byte 0x2C anywhere (a comma in a comment, a delay or transparent index of 44);
// any other byte is passed over alone, so stray bytes between blocks do not stop the search.
// Returns false if the file ends first.
bool find_image_descriptor() {
  for (;;) {
    const std::int16_t byte = read_byte();
    if (byte < 0) return false;
    if (byte == image_separator) return true;
    if (byte == extension_introducer && !skip_extension()) return false;
  }
}

void skip_to_trailer() {
  for (std::int16_t byte = read_byte(); byte >= 0 && byte != trailer; byte = read_byte()) {
  }
}

}  // namespace

void show_gif() {
  gif::reset_state();
  state.current_row = 0;

  for (int i = 0; i < 6; ++i) read_byte();  // signature and version: not checked
  read_word();                              // logical screen width and height: not used
  read_word();
  const std::int16_t screen_flags = read_byte();
  read_byte();  // background colour index
  read_byte();  // pixel aspect ratio

  // Without a global table the bytes after the screen descriptor are the next block, and the
  // entries stay black until a local table fills them.
  if (screen_flags & colour_table_present) read_colour_table(screen_flags);
  // The palette goes to the DAC before the image is looked for, so that each row shows its final
  // colours as soon as it is painted.
  load_dac();

  // A file with no image ends here: there is nothing to decode and no trailer to look for.
  if (!find_image_descriptor()) return;
  read_word();  // left and top position: the image is always placed at the top-left corner
  read_word();
  state.image_width = read_word();
  state.image_height = read_word();
  const std::int16_t image_flags = read_byte();
  state.interlace_pass = (image_flags & interlaced) ? 1 : 0;
  // A file cut inside the descriptor gives -1 for the flags, whose bit 7 is set: without the check
  // a table of 256 entries of 63 would be read past the end and loaded over the global colours.
  if (image_flags >= 0 && (image_flags & colour_table_present)) {
    read_colour_table(image_flags);
    load_dac();
  }

  gif::decode_image(state.image_width);
  skip_to_trailer();
}
