#include "gif/byte_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gif/show_gif.h"
#include "platform/serial_line.h"

namespace gif {

std::int16_t refill_and_read_byte() {
  // The flag keeps the end final: a stream that has once reported its end is not asked again,
  // even if it could deliver more later (a growing file, a terminal).
  if (state.file_ended || image_file == nullptr) {
    state.file_ended = true;
    return -1;
  }
  std::size_t wanted = state.file_buffer.size();
  // Over a paced line the buffer holds only what has arrived, so that the picture is painted as
  // its bytes come in; unpaced, the whole buffer is filled in one read.
  if (platform::line_rate() != 0) wanted = platform::line_take(wanted);
  const std::size_t got = std::fread(state.file_buffer.data(), 1, wanted, image_file);
  if (got == 0) {
    state.file_ended = true;
    state.file_pos = 0;
    state.file_end = 0;
    return -1;
  }
  state.file_end = static_cast<std::uint32_t>(got);
  state.file_pos = 1;
  return state.file_buffer[0];
}

std::size_t read_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (state.file_pos < state.file_end) {
      const std::size_t count =
          std::min<std::size_t>(state.file_end - state.file_pos, out.size() - got);
      std::memcpy(out.data() + got, state.file_buffer.data() + state.file_pos, count);
      state.file_pos += static_cast<std::uint32_t>(count);
      got += count;
      continue;
    }
    const std::int16_t byte = refill_and_read_byte();
    if (byte < 0) break;
    out[got++] = static_cast<std::uint8_t>(byte);
  }
  return got;
}

std::uint16_t read_word() {
  const int low = read_byte();
  const int high = read_byte();
  return static_cast<std::uint16_t>(low + 256 * high);
}

}  // namespace gif
