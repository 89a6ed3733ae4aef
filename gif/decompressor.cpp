#include "gif/decompressor.h"

#include <cstddef>
#include <new>
#include <vector>

#include "gif/byte_source.h"
#include "gif/code_reader.h"
#include "gif/gif_state.h"
#include "gif/row_painter.h"

namespace gif {

namespace {

// Below 2 there is no room for the clear and end codes beside the literals. Above 8 the format
// ends, but 9 is still decoded (a code below clear_code is the pixel of its low 8 bits); from 10 on
// the first code width would leave the 12-bit table almost no room to grow, and past 11 it would
// need codes wider than the reader's mask and the table allow.
constexpr std::int16_t smallest_min_code_size = 2;
constexpr std::int16_t largest_min_code_size = 9;

void reset_table(std::uint16_t min_code_size) {
  state.code_width = static_cast<std::uint16_t>(min_code_size + 1);
  state.slot_limit = static_cast<std::uint16_t>(1u << state.code_width);
  state.next_slot = state.first_free;
}

}  // namespace

std::int16_t init_decoder(std::uint16_t min_code_size) {
  state.clear_code = static_cast<std::uint16_t>(1u << min_code_size);
  state.end_code = static_cast<std::uint16_t>(state.clear_code + 1);
  state.first_free = static_cast<std::uint16_t>(state.clear_code + 2);
  reset_table(min_code_size);
  state.bits_left = 0;
  state.bytes_left = 0;
  state.raster_ended = false;
  return 0;
}

decode_result decode_image(std::uint16_t line_width) {
  const std::int16_t min_code_size = read_byte();
  if (min_code_size < smallest_min_code_size || min_code_size > largest_min_code_size) {
    return decode_not_started;
  }
  init_decoder(static_cast<std::uint16_t>(min_code_size));

  // An image without columns has nowhere to put a pixel. Decoding its raster only to drop every
  // pixel would show nothing either, so it is refused like an image that cannot start.
  if (line_width == 0) return decode_not_started;
  std::vector<std::uint8_t> line_buffer;
  try {
    line_buffer.resize(std::size_t{line_width} + 1);
  } catch (const std::bad_alloc&) {
    return decode_not_started;
  }

  std::uint8_t* const line = line_buffer.data();
  std::uint8_t* out = line;
  std::uint16_t row_left = line_width;
  const auto emit = [&](std::uint8_t pixel) {
    *out++ = pixel;
    if (--row_left == 0) {
      paint_row({line, line_width});
      out = line;
      row_left = line_width;
    }
  };

  std::uint16_t old_code = 0;
  std::uint16_t first_char = 0;
  // Data that starts without a clear code is read as if one came first, so its first code makes
  // no table entry. Taking it through the ordinary path instead would make the entry first_free
  // from the made-up old code 0, and every later string of the image would be off by one slot.
  bool after_clear = true;
  decode_result result = decode_cut_short;
  for (;;) {
    const std::int16_t received = next_code();
    // The end of the file or a block terminator inside the raster: the image ends here, and the
    // reader is not asked again.
    if (received < 0) break;
    const auto c = static_cast<std::uint16_t>(received);
    if (c == state.end_code) {
      result = decode_done;
      break;
    }
    if (c == state.clear_code) {
      reset_table(static_cast<std::uint16_t>(min_code_size));
      after_clear = true;
      continue;
    }
    if (after_clear) {
      // A code that names a slot right after a clear names one not built yet: corrupt data, shown
      // as the pixel 0.
      const std::uint16_t code = c >= state.first_free ? 0 : c;
      old_code = code;
      first_char = code;
      emit(static_cast<std::uint8_t>(code));
      after_clear = false;
      continue;
    }

    std::size_t depth = 0;
    std::uint16_t code = c;
    if (c >= state.next_slot) {
      // c = next_slot is old_code's string and its first pixel; a code above it is corrupt and
      // decoded the same way.
      code = old_code;
      state.pixel_stack[depth++] = static_cast<std::uint8_t>(first_char);
    }
    bool overflow = false;
    while (code >= state.first_free) {
      // Valid data needs at most 4091 places (the string of slot 4095 at minimum code size 2).
      // Corrupt data can link slots into a loop (a code above next_slot becomes old_code, and the
      // next entry names it as its prefix), so the unwinding stops with one place left for the
      // first pixel, and the image ends there.
      if (depth >= table_slots - 1) {
        overflow = true;
        break;
      }
      state.pixel_stack[depth++] = state.suffix_table[code];
      code = state.prefix_table[code];
    }
    if (overflow) break;
    state.pixel_stack[depth++] = static_cast<std::uint8_t>(code);

    // A full table takes no entry, and old_code and first_char stay, until a clear code.
    if (state.next_slot < state.slot_limit) {
      first_char = code;
      state.suffix_table[state.next_slot] = static_cast<std::uint8_t>(code);
      state.prefix_table[state.next_slot] = old_code;
      ++state.next_slot;
      old_code = c;
    }
    if (state.next_slot >= state.slot_limit && state.code_width < max_code_width) {
      state.slot_limit = static_cast<std::uint16_t>(state.slot_limit * 2);
      ++state.code_width;
    }

    while (depth > 0) emit(state.pixel_stack[--depth]);
  }

  // Whatever ended the image, the pixels already decoded are shown: a file cut short shows all it
  // holds.
  if (row_left != line_width) paint_row({line, static_cast<std::size_t>(line_width - row_left)});
  return result;
}

}  // namespace gif
