// The decoder's working state: one instance for the one image of a run, zero at program start.
//
// Every piece of the module reads and writes these fields by name, so that the byte source, the
// code reader, the decompressor and the row painter, and the tests of each, see the same state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gif {

// Codes are at most 12 bits wide, so the string table and the longest string have 4096 places.
inline constexpr std::size_t table_slots = 4096;
inline constexpr std::uint16_t max_code_width = 12;

// Large enough that the file is read in few calls, small enough to stay in the cache.
inline constexpr std::size_t file_buffer_size = 16384;

// One slot of the chunked string table, 16 bytes so that an entry copies its prefix's slot in one
// move.
struct alignas(16) StringChunk {
  std::array<std::uint8_t, 8> pixels;  // the string's last chunk, its first pixel first
  // 1..4091: the string's length; 4097 for the clear and end codes, which name no string.
  std::uint16_t length;
  std::uint16_t earlier;  // the code whose string is every chunk but the last (when there is one)
  std::uint8_t first_pixel;  // the string's first pixel
  // The slot's prefix code. With the last pixel it is the plain entry, which the decoder unwinds
  // where the chunks cannot serve (corrupt data) and hands to prefix_table and suffix_table when
  // the image ends.
  std::uint16_t prefix;
};
static_assert(sizeof(StringChunk) == 16);

struct State {
  // Byte source: the bytes of image_file read ahead of the reader.
  std::array<std::uint8_t, file_buffer_size> file_buffer;
  std::uint32_t file_pos;  // 0..file_end: the next byte to hand out
  std::uint32_t file_end;  // 0..file_buffer_size: bytes held
  bool file_ended;         // the file gave no more bytes; every later read is -1

  // Stream reader and row painter.
  std::uint16_t image_width;    // 0..65535, the line width
  std::uint16_t image_height;   // 0..65535, bounds only the interlace order
  std::uint16_t current_row;    // 0..65535, the screen row of the next line
  std::uint8_t interlace_pass;  // 0 plain, 1..4 the pass in progress, 5 all passes done
  // 256 entries of red, green, blue for the DAC: 0..63, or 255 (all bits set) for a component
  // that lay past the end of the file, of which the DAC keeps the low six bits.
  std::array<std::uint8_t, 768> dac_palette;

  // Code reader.
  // Data of the current sub-block, at most 255 bytes, and 8 more: codes are read through 8-byte
  // loads, from the byte a code starts in (254 at the latest) or from the first byte not yet read
  // (255 at the latest), and the bits past the sub-block are never handed out as a code's.
  std::array<std::uint8_t, 255 + 8> block_buffer;
  std::uint16_t block_pos;    // 0..255: the next byte of block_buffer to take
  std::uint16_t bytes_left;   // 0..255: bytes of the current sub-block not yet taken
  std::uint8_t current_byte;  // the byte being split into codes
  std::uint16_t bits_left;    // 0..8: high bits of current_byte not yet handed out
  bool raster_ended;          // the raster data ran out; next_code gives -1 until init_decoder

  // Decompressor: code constants of the image and the table state.
  std::uint16_t code_width;  // 3..12: width of the next code
  std::uint16_t clear_code;  // 4..512
  std::uint16_t end_code;    // clear_code + 1
  std::uint16_t first_free;  // clear_code + 2: the first code that names a table slot
  std::uint16_t next_slot;   // first_free..4096: the slot of the next table entry
  std::uint16_t slot_limit;  // 8..4096: 2^code_width
  // The entries of the image, copied from chunk_table when it ends.
  std::array<std::uint16_t, table_slots> prefix_table;  // codes 0..4095
  std::array<std::uint8_t, table_slots> suffix_table;
  // A code's string, pushed from its last pixel to its first; empty between codes. The chunked
  // unwinding below also writes a whole string here, first pixel first, when it does not fit in
  // what is left of the line.
  std::array<std::uint8_t, table_slots> pixel_stack;

  // The same strings held for unwinding eight pixels at a table step instead of one: a string is
  // cut into chunks of eight from its first pixel, so only its last chunk is partial. The walk
  // through prefix_table is one dependent load per pixel, which bounds the speed of long strings;
  // here it is one per eight. Codes below clear_code hold their one pixel; every entry is made
  // here, and reaches prefix_table and suffix_table only when the image ends.
  std::array<StringChunk, table_slots> chunk_table;
};

extern State state;

// Puts every field back to its value at program start. The program decodes one image per process;
// show_gif calls this first so that a second image in the same process (a test) starts afresh and
// reads none of the bytes buffered from an earlier image_file.
void reset_state();

}  // namespace gif
