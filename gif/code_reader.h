// The LZW code reader: the raster data's sub-blocks turned into codes of code_width bits, least
// significant bit first.
//
// Reads whole sub-blocks through read_byte, one when a byte is needed and the last is used up, and
// never reads ahead: after the code that ends the data the file stands at the next length byte.
// init_decoder resets the reader at the start of each image.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gif/gif_state.h"

namespace gif {

inline constexpr std::array<std::uint32_t, max_code_width + 1> code_mask = {
    0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F, 0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// The next code, 0 .. 2^code_width - 1, or -1 when the raster data ran out before the code was
// complete: the end of the file, a sub-block cut short by it, or the block terminator. After -1 the
// reader gives -1 again, reading nothing, until the next init_decoder.
inline std::int16_t next_code();

// --- The parts of next_code ---------------------------------------------------------------------
//
// decode_image takes its codes through these rather than through next_code itself: it keeps the
// reader's position in a local for the whole image (docs/ARCHITECTURE.md, "Locals in hot loops")
// and hands it back to `state` only when a code needs the next sub-block.

// The reader's position counted in bits of the loaded sub-block: `taken` handed out so far, `end`
// in all. It stands for block_pos, bits_left, bytes_left and current_byte, which follow from it.
struct BitPosition {
  std::uint32_t taken;  // 0..end
  std::uint32_t end;    // 0..2040: 8 * the sub-block's length
};

inline BitPosition reader_bits() {
  // bits_left counts the untaken bits of the last byte taken, block_buffer[block_pos - 1].
  return {8u * state.block_pos - state.bits_left, 8u * (state.block_pos + state.bytes_left)};
}

inline void set_reader_bits(BitPosition at) {
  const std::uint32_t bytes_taken = (at.taken + 7) / 8;
  state.block_pos = static_cast<std::uint16_t>(bytes_taken);
  state.bits_left = static_cast<std::uint16_t>(8 * bytes_taken - at.taken);
  state.bytes_left = static_cast<std::uint16_t>(at.end / 8 - bytes_taken);
  if (bytes_taken != 0) state.current_byte = state.block_buffer[bytes_taken - 1];
}

// The eight bytes from `bytes`, the first the least significant, in one load where the machine's
// byte order allows it.
inline std::uint64_t eight_bytes(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t all;
    std::memcpy(&all, bytes, sizeof all);
    return all;
  } else {
    std::uint64_t all = 0;
    for (int i = 7; i >= 0; --i) all = all << 8 | bytes[i];
    return all;
  }
}

// A code of `width` bits that the loaded sub-block holds (at.taken + width <= at.end), masked with
// `mask`, code_mask[width].
inline std::uint32_t take_code(BitPosition& at, std::uint32_t width, std::uint32_t mask) {
  // The code starts at bit 0..7 of this byte and is at most 12 bits long. Since it ends within the
  // sub-block's 255 bytes, this is byte 254 at the latest, and block_buffer has room for the load
  // of eight bytes from there. Bits past the code are masked off.
  const std::uint64_t window = eight_bytes(&state.block_buffer[at.taken / 8]);
  const auto code = static_cast<std::uint32_t>(window >> (at.taken % 8)) & mask;
  at.taken += width;
  return code;
}

// The common path: a code of `width` bits that the loaded sub-block holds, taken in one step
// whether it needs 0, 1 or 2 more of its bytes. -1, and `at` untouched, when the code runs past
// the sub-block.
inline std::int32_t code_in_block(BitPosition& at, std::uint32_t width, std::uint32_t mask) {
  if (at.taken + width > at.end) return -1;
  return static_cast<std::int32_t>(take_code(at, width, mask));
}

inline std::int32_t code_in_block(BitPosition& at, std::uint32_t width) {
  return code_in_block(at, width, code_mask[width]);
}

// next_code when the code runs past the loaded sub-block: loads the next one, or meets the end of
// the raster data. Works on `state`.
std::int16_t next_code_across_blocks();

inline std::int16_t next_code() {
  BitPosition at = reader_bits();
  const std::int32_t code = code_in_block(at, state.code_width);
  if (code < 0) return next_code_across_blocks();
  set_reader_bits(at);
  return static_cast<std::int16_t>(code);
}

}  // namespace gif
