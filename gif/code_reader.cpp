#include "gif/code_reader.h"

#include "gif/byte_source.h"
#include "gif/gif_state.h"

namespace gif {

namespace {

// Loads the next sub-block into block_buffer. A length byte of 0 (the block terminator) in the
// middle of a code means the raster data ended without its end code; it is taken like the end of
// the file, since the reader may hand out only bytes that the sub-blocks held. A sub-block that the
// file cuts short is dropped whole.
bool load_sub_block() {
  state.block_pos = 0;
  state.bytes_left = 0;
  const std::int16_t length = read_byte();
  if (length <= 0) {
    state.raster_ended = true;
    return false;
  }
  const auto size = static_cast<std::size_t>(length);
  if (read_bytes(std::span(state.block_buffer).first(size)) != size) {
    state.raster_ended = true;
    return false;
  }
  state.bytes_left = static_cast<std::uint16_t>(length);
  return true;
}

// The bits gathered for the code are dropped with it, so that a later call gathers none of them
// and meets the end again.
std::int16_t ran_out() {
  state.bits_left = 0;
  return -1;
}

bool take_byte() {
  if (state.bytes_left == 0 && (state.raster_ended || !load_sub_block())) return false;
  state.current_byte = state.block_buffer[state.block_pos++];
  --state.bytes_left;
  return true;
}

}  // namespace

std::int16_t next_code_across_blocks() {
  if (state.bits_left == 0) {
    if (!take_byte()) return ran_out();
    state.bits_left = 8;
  }
  std::uint32_t code = static_cast<std::uint32_t>(state.current_byte) >> (8 - state.bits_left);
  while (state.code_width > state.bits_left) {
    if (!take_byte()) return ran_out();
    code |= static_cast<std::uint32_t>(state.current_byte) << state.bits_left;
    state.bits_left = static_cast<std::uint16_t>(state.bits_left + 8);
  }
  state.bits_left = static_cast<std::uint16_t>(state.bits_left - state.code_width);
  return static_cast<std::int16_t>(code & code_mask[state.code_width]);
}

}  // namespace gif
