#include "gif/decompressor.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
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

constexpr std::size_t chunk_size = sizeof(StringChunk::pixels);
// A string's last chunk is copied whole, so up to chunk_size - 1 bytes past the string's end are
// written, and overwritten by the pixels that follow. The line has that much room after its last
// pixel.
constexpr std::size_t line_slack = chunk_size - 1;

void reset_table(std::uint16_t min_code_size) {
  state.code_width = static_cast<std::uint16_t>(min_code_size + 1);
  state.slot_limit = static_cast<std::uint16_t>(1u << state.code_width);
  state.next_slot = state.first_free;
}

// The line being filled: its pixels from `start` up to `end`, and line_slack more bytes up to
// `buffer_end`.
struct Line {
  std::uint8_t* start;
  std::uint8_t* end;
  std::uint8_t* buffer_end;
  std::size_t width() const { return static_cast<std::size_t>(end - start); }
};

// The length less one of the string of `code`, a literal or a slot below next_slot. The first
// slot's string is two pixels long and every later slot's one pixel longer than that of a lower
// code, so slot k's is at most k - first_free + 2 <= 4091 long.
std::size_t last_pixel(std::uint32_t code) {
  return state.chunk_table[code].last_pixel;
}

// Writes the string of `code` to the start of `out`, first pixel first, one chunk per table step
// from the last chunk back: last_pixel(code) rounded down to a multiple of 8, plus 8 bytes, so at
// most 4096. The walk ends when it is back at the start, whatever the chunks hold.
void unwind_chunks(std::uint32_t code, std::span<std::uint8_t> out) {
  std::size_t at = last_pixel(code) & ~(chunk_size - 1);
  for (;;) {
    const StringChunk& chunk = state.chunk_table[code];
    std::memcpy(out.subspan(at, chunk_size).data(), chunk.pixels.data(), chunk_size);
    if (at == 0) return;
    at -= chunk_size;
    code = chunk.earlier;
  }
}

// Makes the entry that adds `pixel` to the string of `prefix` (a literal or a slot below `slot`),
// in prefix_table and suffix_table and in its chunked form.
void add_entry(std::uint32_t slot, std::uint32_t prefix, std::uint8_t pixel) {
  state.suffix_table[slot] = pixel;
  state.prefix_table[slot] = static_cast<std::uint16_t>(prefix);
  const StringChunk& from = state.chunk_table[prefix];
  StringChunk& chunk = state.chunk_table[slot];
  const std::uint32_t last = from.last_pixel + 1u;
  chunk = from;
  chunk.last_pixel = static_cast<std::uint16_t>(last);
  chunk.pixels[last % chunk_size] = pixel;
  // When the prefix's last chunk is full the pixel starts a chunk of its own; the bytes after it
  // are left from the prefix's chunk and are no pixels of the string.
  if (last % chunk_size == 0) chunk.earlier = static_cast<std::uint16_t>(prefix);
}

// A string longer than what is left of the line, unwound first pixel first: the line is completed
// and painted, whole lines are painted straight from the string, and the rest starts the next
// line. Returns the next place in the line.
std::uint8_t* take_string(const Line& line, std::uint8_t* out, const std::uint8_t* pixels,
                          std::size_t count) {
  const auto first = static_cast<std::size_t>(line.end - out);
  std::memcpy(out, pixels, first);
  pixels += first;
  count -= first;
  paint_row({line.start, line.width()});
  for (; count >= line.width(); pixels += line.width(), count -= line.width()) {
    paint_row({pixels, line.width()});
  }
  std::memcpy(line.start, pixels, count);
  return line.start + count;
}

// Unwinds a string through prefix_table onto pixel_stack below the `depth` pixels already there,
// as the table was meant to be read. Returns the new depth, or 0 when the string would not fit.
std::size_t unwind_prefixes(std::uint32_t code, std::size_t depth) {
  while (code >= state.first_free) {
    // Valid data needs at most 4091 places (the string of slot 4095 at minimum code size 2).
    // Corrupt data can link slots into a loop (a code above next_slot becomes old_code, and the
    // next entry names it as its prefix), so the unwinding stops with one place left for the
    // first pixel, and the image ends there.
    if (depth >= table_slots - 1) return 0;
    state.pixel_stack[depth++] = state.suffix_table[code];
    code = state.prefix_table[code];
  }
  state.pixel_stack[depth++] = static_cast<std::uint8_t>(code);
  return depth;
}

// Pops pixel_stack into the line, painting each line as it fills. Returns the next place.
std::uint8_t* pop_pixels(const Line& line, std::uint8_t* out, std::size_t depth) {
  while (depth > 0) {
    *out++ = state.pixel_stack[--depth];
    if (out == line.end) {
      paint_row({line.start, line.width()});
      out = line.start;
    }
  }
  return out;
}

// How the next code is decoded.
enum class Path : std::uint8_t {
  // The first code after a clear code: one pixel, no entry.
  after_clear,
  // Strings are unwound through chunk_table straight into the line (nearly always).
  chunks,
  // A code above next_slot became old_code, so the next entry names as its prefix a slot not built
  // yet (corrupt data): chunk_table no longer matches what prefix_table unwinds to. Up to the next
  // clear code strings go through prefix_table and pixel_stack.
  prefixes,
};

}  // namespace

std::int16_t init_decoder(std::uint16_t min_code_size) {
  state.clear_code = static_cast<std::uint16_t>(1u << min_code_size);
  state.end_code = static_cast<std::uint16_t>(state.clear_code + 1);
  state.first_free = static_cast<std::uint16_t>(state.clear_code + 2);
  for (std::uint16_t literal = 0; literal < state.clear_code; ++literal) {
    StringChunk& chunk = state.chunk_table[literal];
    chunk.pixels[0] = static_cast<std::uint8_t>(literal);
    chunk.first_pixel = chunk.pixels[0];
    chunk.last_pixel = 0;
  }
  reset_table(min_code_size);
  state.bits_left = 0;
  state.bytes_left = 0;
  state.raster_ended = false;
  return 0;
}

// On a cache line of its own: the speed of its loops moved by a fifth with where the linker put
// them (code added to the byte source before it, nothing in the loops, cost 20% on a photograph),
// and at the line's start it is as fast as the best of those places, whatever comes before it.
[[gnu::aligned(64)]] DecodeResult decode_image(std::uint16_t line_width) {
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
    line_buffer.resize(std::size_t{line_width} + line_slack);
  } catch (const std::bad_alloc&) {
    return decode_not_started;
  }
  const Line line{line_buffer.data(), line_buffer.data() + line_width,
                  line_buffer.data() + line_buffer.size()};
  std::uint8_t* out = line.start;

  // What the loop reads or changes at every code lives in locals for the whole image (see "Locals
  // in hot loops" in docs/ARCHITECTURE.md): next_slot and the reader's position go back to `state`
  // when the reader needs the next sub-block and when the image ends.
  std::uint32_t next_slot = state.next_slot;
  BitPosition reader = reader_bits();
  // The code constants too: they change only at a clear code or when the codes widen.
  std::uint32_t code_width = state.code_width;
  std::uint32_t slot_limit = state.slot_limit;
  const std::uint32_t clear_code = state.clear_code;

  std::uint32_t old_code = 0;
  std::uint32_t first_char = 0;
  // Data that starts without a clear code is read as if one came first, so its first code makes
  // no table entry. Taking it through the ordinary path instead would make the entry first_free
  // from the made-up old code 0, and every later string of the image would be off by one slot.
  Path path = Path::after_clear;
  DecodeResult result = decode_cut_short;

  // The entry of `slot` is in the table, and `code` is the prefix of the next one.
  const auto entry_made = [&](std::uint32_t slot, std::uint32_t code) {
    next_slot = slot + 1;
    old_code = code;
    // The entry filled slot 2^code_width - 1, so the next code is one bit wider, up to 12 bits.
    // At 12 bits the width stays, and the table stays full until a clear code.
    if (next_slot == slot_limit && code_width < max_code_width) [[unlikely]] {
      slot_limit *= 2;
      ++code_width;
    }
  };
  // The entry that adds `pixel` to old_code's string, in every table, after `code` was decoded.
  const auto add_chunked_entry = [&](std::uint32_t slot, std::uint32_t code, std::uint8_t pixel) {
    add_entry(slot, old_code, pixel);
    entry_made(slot, code);
  };
  const auto end_line_when_full = [&] {
    if (out == line.end) [[unlikely]] {
      paint_row({line.start, line.width()});
      out = line.start;
    }
  };

  for (;;) {
    std::int32_t received = code_in_block(reader, code_width);
    if (received < 0) [[unlikely]] {
      set_reader_bits(reader);
      state.code_width = static_cast<std::uint16_t>(code_width);
      received = next_code_across_blocks();
      reader = reader_bits();
      // The end of the file or a block terminator inside the raster: the image ends here, and the
      // reader is not asked again.
      if (received < 0) break;
    }
    const auto c = static_cast<std::uint32_t>(received);
    const std::uint32_t slot = next_slot;
    // A full table takes no entry, and old_code (and first_char) stay, until a clear code.
    const bool entry = slot < slot_limit;

    if (path == Path::chunks && c < clear_code) [[likely]] {
      // A literal: one pixel (most codes of a picture that hardly repeats itself).
      const auto pixel = static_cast<std::uint8_t>(c);
      *out++ = pixel;
      if (entry) [[likely]]
        add_chunked_entry(slot, c, pixel);
      end_line_when_full();
      continue;
    }

    // Both in one comparison: a literal wraps around to a large number.
    if (c - clear_code < 2) [[unlikely]] {
      if (c != clear_code) {
        result = decode_done;
        break;
      }
      reset_table(static_cast<std::uint16_t>(min_code_size));
      next_slot = state.next_slot;
      code_width = state.code_width;
      slot_limit = state.slot_limit;
      path = Path::after_clear;
      continue;
    }

    if (path == Path::chunks) [[likely]] {
      // c = next_slot is old_code's string and its first pixel; a code above it is corrupt and
      // decoded the same way. The table is never full then: c is at most 4095.
      const bool known = c < slot;
      const std::uint32_t source = known ? c : old_code;
      const std::size_t length = last_pixel(source) + (known ? 1 : 2);
      // This path keeps no first_char: chunk_table holds the first pixel of every string.
      const std::uint8_t first = state.chunk_table[source].first_pixel;
      // Unwound straight into the line when it fits there, else whole into pixel_stack and then
      // taken into the lines: no pixel is pushed and popped one at a time.
      const bool fits = length <= static_cast<std::size_t>(line.end - out);
      const std::span<std::uint8_t> string =
          fits ? std::span<std::uint8_t>(out, line.buffer_end) : state.pixel_stack;
      unwind_chunks(source, string);
      if (!known) {
        string[length - 1] = first;
        if (c > slot) [[unlikely]] {
          path = Path::prefixes;
          first_char = first;
        }
      }
      out = fits ? out + length : take_string(line, out, string.data(), length);
      if (entry) [[likely]]
        add_chunked_entry(slot, c, first);
      end_line_when_full();
      continue;
    }

    if (path == Path::after_clear) {
      // A code that names a slot right after a clear names one not built yet: corrupt data, shown
      // as the pixel 0.
      const std::uint32_t code = c >= state.first_free ? 0 : c;
      old_code = code;
      first_char = code;
      *out++ = static_cast<std::uint8_t>(code);
      end_line_when_full();
      path = Path::chunks;
      continue;
    }

    std::size_t depth = 0;
    std::uint32_t code = c;
    if (c >= slot) {
      code = old_code;
      state.pixel_stack[depth++] = static_cast<std::uint8_t>(first_char);
    }
    depth = unwind_prefixes(code, depth);
    if (depth == 0) break;
    if (entry) {
      first_char = state.pixel_stack[depth - 1];
      state.suffix_table[slot] = static_cast<std::uint8_t>(first_char);
      state.prefix_table[slot] = static_cast<std::uint16_t>(old_code);
      entry_made(slot, c);
    }
    out = pop_pixels(line, out, depth);
  }
  set_reader_bits(reader);
  state.next_slot = static_cast<std::uint16_t>(next_slot);
  state.code_width = static_cast<std::uint16_t>(code_width);
  state.slot_limit = static_cast<std::uint16_t>(slot_limit);

  // Whatever ended the image, the pixels already decoded are shown: a file cut short shows all it
  // holds.
  if (out != line.start) paint_row({line.start, static_cast<std::size_t>(out - line.start)});
  return result;
}

}  // namespace gif
