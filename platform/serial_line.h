// The line the picture file arrives over. Unpaced by default: the file is read as fast as it
// can be. With LORIMEX_BAUD set it is a serial line of that many bits per second, 10 bits a byte
// (a start bit, 8 data bits, a stop bit), as a modem delivered a picture: the reader takes the
// file's bytes no sooner than the line would have carried them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The line rate in bits per second from LORIMEX_BAUD (300 to 115200), read at the first call; 0
// for no pacing (unset, or refused with one line on standard error).
std::uint32_t line_rate();

// How many bytes, of at most `wanted` (1 or more), the reader may take now from a paced line: waits
// until they have arrived, counting from the first byte taken. Before each wait the line calls its
// wait hook, and signals act as on an unpaced run (Ctrl-C ends the program, the terminal restored).
std::size_t line_take(std::size_t wanted);

// What is done each time the reader is about to wait for the line: the kernel sets it while
// graphics are on, to show the screen as painted so far; null (the default) for nothing.
using LineWaitHook = void (*)();
void set_line_wait_hook(LineWaitHook hook);

}  // namespace platform
