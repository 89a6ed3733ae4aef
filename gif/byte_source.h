// The one way the decoder reads the picture file: byte by byte from a buffer over image_file.
//
// Works on any stream the viewer or a test hands over (a file, a pipe, an fmemopen buffer); a
// stream that cannot be read, or no stream at all, reads as an empty file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gif/gif_state.h"

namespace gif {

// Refills the buffer from image_file and returns its first byte, or -1. Called by read_byte only.
std::int16_t refill_and_read_byte();

// The next byte of image_file as 0..255; -1 at the end of the file or after a read error, and -1
// again at every later call.
inline std::int16_t read_byte() {
  if (state.file_pos < state.file_end) return state.file_buffer[state.file_pos++];
  return refill_and_read_byte();
}

// The next out.size() bytes of image_file into `out`, as that many calls of read_byte would give
// them; bytes the buffer holds are taken in one copy. Returns how many there were before the end
// of the file.
std::size_t read_bytes(std::span<std::uint8_t> out);

// Two bytes, low byte first, as first + 256 * second in 16-bit arithmetic. Makes no end-of-file
// test: a byte past the end counts as -1 in the sum.
std::uint16_t read_word();

}  // namespace gif
