#include "gif/decompressor.h"

#include <algorithm>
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
// A string's last chunk is copied whole, even where the line is full, so up to chunk_size bytes
// past the line's last pixel are written, and overwritten by the pixels that follow. The line has
// that much room after its last pixel.
constexpr std::size_t line_slack = chunk_size;

// A code that names no string (codes are below 4096).
constexpr std::uint32_t no_code = table_slots;

// The length of the clear and end codes in chunk_table: beyond that of any string.
constexpr std::uint16_t control_length = table_slots + 1;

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

// The length of the string of `code`, a literal or a slot below next_slot. The first slot's string
// is two pixels long and every later slot's one pixel longer than that of a lower code, so slot k's
// is at most k - first_free + 2 <= 4091 long.
std::size_t string_length(std::uint32_t code) {
  return state.chunk_table[code].length;
}

// Writes the string of `code` to the start of `out`, first pixel first, one chunk per table step
// from the last chunk back: the string's length less one rounded down to a multiple of 8, plus 8
// bytes, so at most 4096. The walk ends when it is back at the start, whatever the chunks hold.
void unwind_chunks(std::uint32_t code, std::span<std::uint8_t> out) {
  std::size_t at = (string_length(code) - 1) & ~(chunk_size - 1);
  for (;;) {
    const StringChunk& chunk = state.chunk_table[code];
    std::memcpy(out.subspan(at, chunk_size).data(), chunk.pixels.data(), chunk_size);
    if (at == 0) return;
    at -= chunk_size;
    code = chunk.earlier;
  }
}

// unwind_chunks into pixel_stack, which holds the string of `stacked` (or no_code) already: the
// walk stops at a code whose whole chunks are that string's first ones, since they are in place.
// In a run of one colour that is after a chunk or two of a string thousands of pixels long.
void unwind_chunks_onto(std::uint32_t code, std::uint32_t stacked) {
  if (code == stacked) return;
  // The longest string of whole chunks that pixel_stack holds: that of `stacked`, or of its
  // `earlier` when its last chunk is partial.
  std::uint32_t held = no_code;
  if (stacked != no_code) {
    const StringChunk& top = state.chunk_table[stacked];
    if (top.length % chunk_size == 0) {
      held = stacked;
    } else if (top.length > chunk_size) {
      held = top.earlier;
    }
  }
  std::size_t at = (string_length(code) - 1) & ~(chunk_size - 1);
  for (;;) {
    const StringChunk& chunk = state.chunk_table[code];
    std::memcpy(&state.pixel_stack[at], chunk.pixels.data(), chunk_size);
    if (at == 0) return;
    at -= chunk_size;
    code = chunk.earlier;
    if (code == held) return;
  }
}

// The table step every path takes, and the one place a table entry is made: the entry `entry`
// adds `pixel` to the string of `prefix` (a literal or a slot, whose chunk is `from`), in its
// chunked form. It keeps its prefix code too, and its last pixel is `pixel`, so the slot is also
// the plain entry, which the prefixes path unwinds and save_entries hands to prefix_table and
// suffix_table: writing those here as well cost noise 13% of its time (two stores at every code
// of the common path).
inline void make_entry(StringChunk& entry, const StringChunk& from, std::size_t prefix,
                       std::uint8_t pixel) {
  const std::size_t length = from.length;
  entry = from;
  entry.length = static_cast<std::uint16_t>(length + 1);
  entry.prefix = static_cast<std::uint16_t>(prefix);
  entry.pixels[length % chunk_size] = pixel;
  // When the prefix's last chunk is full the pixel starts a chunk of its own; the bytes after it
  // are left from the prefix's chunk and are no pixels of the string.
  if (length % chunk_size == 0) entry.earlier = static_cast<std::uint16_t>(prefix);
}

// The pixel make_entry added last to a slot. In slots made from a slot not built yet (corrupt
// data) the length counts nothing real, but it still finds that pixel: it is one more, in 16 bits,
// than the length make_entry wrote the pixel at, and 8 divides 2^16.
std::uint8_t last_pixel(const StringChunk& entry) {
  return entry.pixels[static_cast<std::uint16_t>(entry.length - 1) % chunk_size];
}

// For a code that names the entry being made: makes that entry, old_code's string (`old`) and then
// its first pixel `old_first`, into `being_made`, and returns it. Sound data sends such a code,
// next_slot, when a string repeats at once; one above next_slot (corrupt data) is read the same.
// Made before the code's string is read, the entry lets every path read that string as it reads
// any other: the chunk paths make it in its own slot, where the step after the code makes it
// again, the same.
inline const StringChunk& entry_being_made(const StringChunk& old, std::size_t old_code,
                                           std::uint8_t old_first, StringChunk& being_made) {
  make_entry(being_made, old, old_code, old_first);
  return being_made;
}

// A code and the string it names.
struct Named {
  std::uint32_t code;  // the code, or next_slot for one that names the entry being made
  const StringChunk* string;
};

// The string that code `c` names, where `next_slot` is the slot of the entry being made and
// `old_code` the code before, whose string's first pixel is `old_first`: a code below next_slot
// names its own slot, any other the entry being made, which is made into `being_made`.
inline Named named_string(StringChunk* table, std::size_t c, std::size_t next_slot,
                          std::size_t old_code, std::uint8_t old_first, StringChunk& being_made) {
  if (c < next_slot) [[likely]] {
    return {static_cast<std::uint32_t>(c), &table[c]};
  }
  return {static_cast<std::uint32_t>(next_slot),
          &entry_being_made(table[old_code], old_code, old_first, being_made)};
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

// Unwinds the string of `named` onto pixel_stack through each slot's prefix and last pixel, as
// the table was meant to be read. Returns how many pixels it took, or 0 when the string would not
// fit.
std::size_t unwind_prefixes(Named named) {
  std::size_t depth = 0;
  std::uint32_t code = named.code;
  const StringChunk* entry = named.string;
  while (code >= state.first_free) {
    // Valid data needs at most 4091 places (the string of slot 4095 at minimum code size 2).
    // Corrupt data can link slots into a loop (a code above next_slot becomes old_code, and the
    // next entry names it as its prefix), so the unwinding stops with one place left for the
    // first pixel, and the image ends there.
    if (depth >= table_slots - 1) return 0;
    state.pixel_stack[depth++] = last_pixel(*entry);
    code = entry->prefix;
    entry = &state.chunk_table[code];
  }
  state.pixel_stack[depth++] = static_cast<std::uint8_t>(code);
  return depth;
}

// Pops pixel_stack into the line, painting each line as it fills. The line may be full on entry,
// and may be left full: it is painted when the next pixel comes, or when the image ends. Returns
// the next place.
std::uint8_t* pop_pixels(const Line& line, std::uint8_t* out, std::size_t depth) {
  while (depth > 0) {
    if (out == line.end) {
      paint_row({line.start, line.width()});
      out = line.start;
    }
    *out++ = state.pixel_stack[--depth];
  }
  return out;
}

// How the next code is decoded. Each path is a loop of its own, so that the loop of the common
// path tests no mode at every code.
enum class Path : std::uint8_t {
  // The first code after a clear code: one pixel, no entry.
  after_clear,
  // Strings are unwound through chunk_table straight into the line (nearly always).
  chunks,
  // The same with every slot built: no entry is made and the width stays at 12 bits, until a clear
  // code.
  full_table,
  // A code above next_slot became old_code, so the next entry names as its prefix a slot not built
  // yet (corrupt data): a slot's chunks no longer hold the string that its prefix unwinds to. Up to
  // the next clear code strings go through the prefixes and pixel_stack.
  prefixes,
  // The end code came.
  done,
  // The raster data ran out, or a string looped.
  cut_short,
};

// Strings up to this long are unwound straight into the line when they fit there; longer ones go
// through pixel_stack, where the string of the code before is often most of them: a run of one
// colour makes each code the string of the one before and one pixel more. Short strings gain
// nothing from it, since their unwinding takes a step or two.
constexpr std::size_t long_string = 64;

// Where decoding stands between the paths. Each path copies what it reads or changes at every code
// into locals (see "Locals in hot loops" in docs/ARCHITECTURE.md) and writes them back here when
// it hands over.
struct Decoder {
  Line line;
  // The next place in the line. A full line is painted when the next pixel comes, so that the
  // common path tests only whether a string fits.
  std::uint8_t* out;
  BitPosition reader;
  std::uint32_t code_width;
  std::uint32_t slot_limit;
  std::uint32_t next_slot;
  std::uint32_t old_code;
  std::uint32_t first_char;  // the first pixel of old_code's string, kept on the prefixes path
  std::uint32_t stacked;     // the code whose string pixel_stack holds from its first place
  std::uint32_t clear_code;
  // The highest next_slot before a clear code: the slots from first_free up to it, or up to
  // next_slot when that is higher, hold the image's entries. A code above next_slot after a clear
  // (corrupt data) is unwound through what those slots held before it, so each keeps its latest
  // entry to the end of the image.
  std::uint32_t made_end;
  std::uint16_t min_code_size;
};

// Hands every entry of the image to prefix_table and suffix_table, from the slots made.
void save_entries(const Decoder& d) {
  const std::uint32_t end = std::max(d.made_end, d.next_slot);
  for (std::uint32_t slot = state.first_free; slot < end; ++slot) {
    const StringChunk& entry = state.chunk_table[slot];
    state.prefix_table[slot] = entry.prefix;
    state.suffix_table[slot] = last_pixel(entry);
  }
}

struct CodeAt {
  std::int32_t code;  // the next code, or -1 when the raster data ran out
  BitPosition reader;
};

// A code that runs past the loaded sub-block. The position goes in and out by value, so that the
// paths' copy of it never has its address taken. The loops of the chunk paths call this and not
// read_code below: through read_code their codes cost about one instruction more each (callgrind,
// photograph and noise), for the way the loops were then laid out.
CodeAt code_across_blocks(BitPosition reader, std::uint32_t code_width) {
  set_reader_bits(reader);
  state.code_width = static_cast<std::uint16_t>(code_width);
  const std::int32_t code = next_code_across_blocks();
  return {code, reader_bits()};
}

// A clear code or the end code: the path that follows it.
Path control(Decoder& d, std::uint32_t c) {
  if (c != d.clear_code) return Path::done;
  d.made_end = std::max(d.made_end, d.next_slot);
  reset_table(d.min_code_size);
  d.next_slot = state.next_slot;
  d.code_width = state.code_width;
  d.slot_limit = state.slot_limit;
  d.stacked = no_code;
  return Path::after_clear;
}

// The string of `code`, `length` pixels, into the line at `out`. Returns the next place.
std::uint8_t* put_string(Decoder& d, std::uint8_t* out, std::uint32_t code, std::size_t length) {
  const auto room = static_cast<std::size_t>(d.line.end - out);
  if (length <= long_string && length <= room) {
    unwind_chunks(code, {out, d.line.buffer_end});
    return out + length;
  }
  unwind_chunks_onto(code, d.stacked);
  d.stacked = code;
  if (length <= room) {
    std::memcpy(out, state.pixel_stack.data(), length);
    return out + length;
  }
  return take_string(d.line, out, state.pixel_stack.data(), length);
}

// The next code outside the loops of the common paths; -1 when the raster data ran out.
std::int32_t read_code(Decoder& d) {
  const std::int32_t received = code_in_block(d.reader, d.code_width, d.slot_limit - 1);
  if (received >= 0) return received;
  const CodeAt across = code_across_blocks(d.reader, d.code_width);
  d.reader = across.reader;
  return across.code;
}

// Data that starts without a clear code is read as if one came first, so its first code makes no
// table entry. Taking it through the ordinary path instead would make the entry first_free from
// the made-up old code 0, and every later string of the image would be off by one slot.
Path after_clear(Decoder& d) {
  const std::int32_t received = read_code(d);
  if (received < 0) return Path::cut_short;
  const auto c = static_cast<std::uint32_t>(received);
  if (c - d.clear_code < 2) return control(d, c);
  // A code that names a slot right after a clear names one not built yet: corrupt data, shown as
  // the pixel 0.
  const std::uint32_t code = c >= state.first_free ? 0 : c;
  d.old_code = code;
  d.first_char = code;
  if (d.out == d.line.end) {
    paint_row({d.line.start, d.line.width()});
    d.out = d.line.start;
  }
  *d.out++ = static_cast<std::uint8_t>(code);
  return Path::chunks;
}

// The entry of next_slot is in the table, and `code` is the prefix of the next one.
void entry_made(Decoder& d, std::uint32_t code) {
  ++d.next_slot;
  d.old_code = code;
  // The entry filled slot 2^code_width - 1, so the next code is one bit wider, up to 12 bits.
  // At 12 bits the width stays, and the table stays full until a clear code.
  if (d.next_slot == d.slot_limit && d.code_width < max_code_width) {
    d.slot_limit *= 2;
    ++d.code_width;
  }
}

// A code of any kind on the chunks path, `c`, read already: what the loop of the path leaves to
// it. Returns the path that goes on.
Path chunk_code(Decoder& d, std::uint32_t c) {
  StringChunk* const table = state.chunk_table.data();
  const std::uint32_t slot = d.next_slot;
  const StringChunk& old = table[d.old_code];
  const Named named = named_string(table, c, slot, d.old_code, old.first_pixel, table[slot]);
  const std::size_t length = named.string->length;
  if (length >= control_length) return control(d, c);
  const std::uint8_t first = named.string->first_pixel;
  d.out = put_string(d, d.out, named.code, length);
  make_entry(table[slot], old, d.old_code, first);
  entry_made(d, c);
  if (c > slot) {
    // The entry names as the prefix of the next one a slot not built yet: from here on the chunks
    // no longer match what the prefixes unwind to.
    d.first_char = first;
    d.stacked = no_code;
    return Path::prefixes;
  }
  return d.next_slot == table_slots ? Path::full_table : Path::chunks;
}

// The code reader of the chunk loop: the sub-block's bits from the reader's position on, `held`
// of them in `bits`, low bit first, refilled from block_buffer[next_byte], the first byte not yet
// in them. The bits above `held` are those of the bytes that follow, or of what lies past the
// sub-block's end in block_buffer: a refill ORs the same bits over them. Each refill is one load
// of eight bytes, where the reader of the other paths takes a load for every code (see take_code).
template <std::uint32_t width>
struct LoopBits {
  const std::uint8_t* block;
  std::size_t block_end;
  std::size_t next_byte;
  std::uint64_t bits = 0;
  std::uint32_t held = 0;

  explicit LoopBits(BitPosition at)
      : block(state.block_buffer.data()), block_end(at.end / 8), next_byte(at.taken / 8) {
    // A position inside a byte leaves that byte in the sub-block, so its bits are held.
    refill();
    bits >>= at.taken % 8;
    held -= at.taken % 8;
  }

  // Up to 56..63 bits held, or when the sub-block ends before, all it has. False, with fewer than
  // `width` bits held, when the next code runs past the sub-block.
  bool refill() {
    bits |= eight_bytes(block + next_byte) << held;
    const std::size_t fitting = (63 - held) / 8;  // whole bytes that fit above the held bits
    const std::size_t left_in_block = block_end - next_byte;
    if (left_in_block >= fitting) [[likely]] {
      next_byte += fitting;
      held |= 56;
      return true;
    }
    next_byte += left_in_block;
    held += static_cast<std::uint32_t>(8 * left_in_block);
    return held >= width;
  }

  // The next code; at least `width` bits are held.
  std::size_t take() {
    const std::size_t code = bits & ((1u << width) - 1);
    bits >>= width;
    held -= width;
    return code;
  }

  std::uint32_t taken() const { return static_cast<std::uint32_t>(8 * next_byte) - held; }
};

// Strings through chunk_table, each code making an entry, while the codes are `width` bits wide.
// The loop takes the codes that need no call (a literal, or a string up to long_string that fits
// in the line, the entry being made's too) and leaves the others to chunk_code, so
// that nothing it keeps in registers has to live across a call. With the width a constant the
// code's mask and the slot where the width grows are constants too, which leaves registers for
// everything else the loop keeps. `table` is state.chunk_table, passed in: reached through a
// parameter, its slots cost fewer instructions each than through `state` (callgrind, photograph and
// noise). On a cache line of its own, like decode_image, for the same reason.
template <std::uint32_t width>
[[gnu::noinline, gnu::aligned(64)]] Path chunks_at(Decoder& d, StringChunk* const table) {
  // The last slot at this width.
  constexpr std::uint32_t last_slot = (1u << width) - 1;
  // The next place in the line and the places left after it, both moved at every code: counted
  // from the line's end instead, the place costs one instruction less a code but the loop no longer
  // holds all it needs in registers, and runs 4% slower on noise.
  std::uint8_t* out = d.out;
  std::ptrdiff_t room = d.line.end - out;
  LoopBits<width> reader(d.reader);
  std::size_t next_slot = d.next_slot;
  std::size_t old_code = d.old_code;
  // old_code's slot: the prefix of the next entry, which starts as a copy of it.
  const StringChunk* prefix = &table[old_code];
  // The code the loop leaves to chunk_code, or no_code when the next one runs past the sub-block.
  std::uint32_t left = no_code;
  for (;;) {
    if (reader.held < width) [[unlikely]] {
      if (!reader.refill()) break;
    }
    const std::size_t c = reader.take();
    const StringChunk* string;
    if (c < next_slot) [[likely]] {
      string = &table[c];
    } else if (c == next_slot) {
      string = &entry_being_made(*prefix, old_code, prefix->first_pixel, table[next_slot]);
    } else {
      // Corrupt data: the path changes.
      left = static_cast<std::uint32_t>(c);
      break;
    }
    const auto length = static_cast<std::ptrdiff_t>(string->length);
    // The string's first pixel when it has one chunk; longer ones take theirs below.
    auto first = static_cast<std::uint8_t>(eight_bytes(string->pixels.data()));
    // A literal or a string of one chunk (most codes of a picture that hardly repeats itself) is
    // one copy of the chunk, made before knowing whether the string fits: the line's slack takes
    // the bytes past it, and what does not fit is written again where it belongs. The clear and
    // end codes are longer than any string.
    std::memcpy(out, string->pixels.data(), chunk_size);
    // Whether it fits is asked first, so that the subtraction's own result decides it.
    const std::ptrdiff_t after = room - length;
    if (after < 0) [[unlikely]] {
      left = static_cast<std::uint32_t>(c);
      break;
    }
    if (length > std::ptrdiff_t{chunk_size}) [[unlikely]] {
      if (length > std::ptrdiff_t{long_string}) {
        left = static_cast<std::uint32_t>(c);
        break;
      }
      first = string->first_pixel;
      unwind_chunks(static_cast<std::uint32_t>(c), {out, d.line.buffer_end});
    }
    room = after;
    out += length;
    make_entry(table[next_slot], *prefix, old_code, first);
    prefix = string;
    ++next_slot;
    old_code = c;
    if (next_slot > last_slot) [[unlikely]] {
      break;
    }
  }
  d.out = out;
  d.reader.taken = reader.taken();
  d.next_slot = static_cast<std::uint32_t>(next_slot);
  d.old_code = static_cast<std::uint32_t>(old_code);
  if (next_slot > last_slot) {
    if constexpr (width == max_code_width) return Path::full_table;
    d.code_width = width + 1;
    d.slot_limit = 2 * (last_slot + 1);
    return Path::chunks;
  }
  if (left == no_code) {
    const CodeAt across = code_across_blocks(d.reader, width);
    d.reader = across.reader;
    if (across.code < 0) return Path::cut_short;
    left = static_cast<std::uint32_t>(across.code);
  }
  return chunk_code(d, left);
}

// chunks_at for the width the codes have now.
Path chunks(Decoder& d) {
  switch (d.code_width) {
    case 3:
      return chunks_at<3>(d, state.chunk_table.data());
    case 4:
      return chunks_at<4>(d, state.chunk_table.data());
    case 5:
      return chunks_at<5>(d, state.chunk_table.data());
    case 6:
      return chunks_at<6>(d, state.chunk_table.data());
    case 7:
      return chunks_at<7>(d, state.chunk_table.data());
    case 8:
      return chunks_at<8>(d, state.chunk_table.data());
    case 9:
      return chunks_at<9>(d, state.chunk_table.data());
    case 10:
      return chunks_at<10>(d, state.chunk_table.data());
    case 11:
      return chunks_at<11>(d, state.chunk_table.data());
    default:  // max_code_width
      return chunks_at<max_code_width>(d, state.chunk_table.data());
  }
}

// A code of any kind on the full_table path, read already. Returns the path that goes on.
Path full_table_code(Decoder& d, std::uint32_t c) {
  const std::size_t length = string_length(c);
  if (length >= control_length) return control(d, c);
  d.out = put_string(d, d.out, c, length);
  return Path::full_table;
}

// As chunks, with every slot built: no entry is made and old_code stays, until a clear code.
Path full_table(Decoder& d) {
  for (;;) {
    std::uint8_t* out = d.out;
    const std::uint8_t* const line_end = d.line.end;
    BitPosition reader = d.reader;
    std::uint32_t c = no_code;
    for (;;) {
      if (reader.taken + max_code_width > reader.end) [[unlikely]] {
        c = no_code;
        break;
      }
      c = take_code(reader, max_code_width, table_slots - 1);
      const auto room = static_cast<std::size_t>(line_end - out);
      const StringChunk& chunk = state.chunk_table[c];
      const std::size_t length = chunk.length;
      if (length <= std::min(chunk_size, room)) [[likely]] {
        std::memcpy(out, chunk.pixels.data(), chunk_size);
      } else if (length <= std::min(long_string, room)) {
        unwind_chunks(c, {out, d.line.buffer_end});
      } else {
        break;
      }
      out += length;
    }
    d.out = out;
    d.reader = reader;
    if (c == no_code) {
      const CodeAt across = code_across_blocks(d.reader, max_code_width);
      d.reader = across.reader;
      if (across.code < 0) return Path::cut_short;
      c = static_cast<std::uint32_t>(across.code);
    }
    const Path path = full_table_code(d, c);
    if (path != Path::full_table) return path;
  }
}

// Strings through the slots' prefixes and pixel_stack, a pixel at a time, up to the next clear
// code.
Path prefixes(Decoder& d) {
  StringChunk* const table = state.chunk_table.data();
  for (;;) {
    const std::int32_t received = read_code(d);
    if (received < 0) return Path::cut_short;
    const auto c = static_cast<std::uint32_t>(received);
    if (c - d.clear_code < 2) return control(d, c);
    const std::uint32_t slot = d.next_slot;
    // The entry being made is read from a place of its own and not from its slot: it may name
    // that slot as its prefix (old_code was a code above next_slot), and the unwinding must find
    // there what the slot holds before the entry.
    StringChunk being_made;
    const std::size_t depth = unwind_prefixes(named_string(
        table, c, slot, d.old_code, static_cast<std::uint8_t>(d.first_char), being_made));
    if (depth == 0) return Path::cut_short;
    // A full table takes no entry, and old_code (and first_char) stay, until a clear code.
    if (slot < d.slot_limit) {
      d.first_char = state.pixel_stack[depth - 1];
      make_entry(table[slot], table[d.old_code], d.old_code,
                 static_cast<std::uint8_t>(d.first_char));
      entry_made(d, c);
    }
    d.out = pop_pixels(d.line, d.out, depth);
  }
}

}  // namespace

std::int16_t init_decoder(std::uint16_t min_code_size) {
  state.clear_code = static_cast<std::uint16_t>(1u << min_code_size);
  state.end_code = static_cast<std::uint16_t>(state.clear_code + 1);
  state.first_free = static_cast<std::uint16_t>(state.clear_code + 2);
  for (std::uint16_t literal = 0; literal < state.clear_code; ++literal) {
    StringChunk& chunk = state.chunk_table[literal];
    chunk.pixels[0] = static_cast<std::uint8_t>(literal);
    chunk.first_pixel = chunk.pixels[0];
    chunk.length = 1;
  }
  // The clear and end codes name no string. Marked as longer than any string, they leave the
  // common path through its test for long strings, so that it needs no test of its own for them.
  state.chunk_table[state.clear_code].length = control_length;
  state.chunk_table[state.end_code].length = control_length;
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

  Decoder d{line,
            line.start,
            reader_bits(),
            state.code_width,
            state.slot_limit,
            state.next_slot,
            0,
            0,
            no_code,
            state.clear_code,
            0,
            static_cast<std::uint16_t>(min_code_size)};
  Path path = Path::after_clear;
  while (path != Path::done && path != Path::cut_short) {
    switch (path) {
      case Path::after_clear:
        path = after_clear(d);
        break;
      case Path::chunks:
        path = chunks(d);
        break;
      case Path::full_table:
        path = full_table(d);
        break;
      case Path::prefixes:
        path = prefixes(d);
        break;
      case Path::done:
      case Path::cut_short:
        break;
    }
  }
  save_entries(d);
  set_reader_bits(d.reader);
  state.next_slot = static_cast<std::uint16_t>(d.next_slot);
  state.code_width = static_cast<std::uint16_t>(d.code_width);
  state.slot_limit = static_cast<std::uint16_t>(d.slot_limit);

  // Whatever ended the image, the pixels already decoded are shown: a file cut short shows all it
  // holds.
  if (d.out != line.start) paint_row({line.start, static_cast<std::size_t>(d.out - line.start)});
  return path == Path::done ? decode_done : decode_cut_short;
}

}  // namespace gif
