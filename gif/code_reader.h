// The LZW code reader: the raster data's sub-blocks turned into codes of code_width bits, least
// significant bit first.
//
// Reads whole sub-blocks through read_byte, one when a byte is needed and the last is used up, and
// never reads ahead: after the code that ends the data the file stands at the next length byte.
// init_decoder resets the reader at the start of each image.
#pragma once

#include <cstdint>

namespace gif {

// The next code, 0 .. 2^code_width - 1, or -1 when the raster data ran out before the code was
// complete: the end of the file, a sub-block cut short by it, or the block terminator. After -1 the
// reader gives -1 again, reading nothing, until the next init_decoder.
std::int16_t next_code();

}  // namespace gif
