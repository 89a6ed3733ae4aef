// The DOS console: formatted printing, reading one number, and the key wait.
//
// Standard output is line-buffered (also into a pipe) and is written out before every read, so
// that a prompt without a line feed is on the screen when the program waits.
#pragma once

#include <cstdint>

namespace platform {
class Display;
}

// Called once before the first print.
void console_init();

// printf-style output to standard output. While graphics are on, the text is also drawn into the
// screen, as the BIOS wrote it, and the display is told of it.
[[gnu::format(printf, 1, 2)]] void console_print(const char* format, ...);

// Reads one signed decimal integer the way "%d" does: white space, empty lines included, is
// skipped; an optional sign and the digits are taken; the first character that cannot continue
// the number stays unread. Returns false, storing nothing, when no digit came (a letter first, a
// sign alone, or the end of input). A number beyond 16 bits is clamped to -32768 or 32767.
bool console_read_int(std::int16_t& value);

// Waits for one key press without echo. On a terminal it reads a fresh key (what is left of the
// line that the number came in is dropped); otherwise it takes the next byte of standard input,
// and the end of input ends the wait. While graphics are on the wait goes through the display.
void console_wait_key();

// The key wait of the text console, which the headless display uses too.
void console_wait_key_text();

// The display showing the graphics screen, which the kernel hands the console when it opens one at
// a mode set and takes back (null) before it closes it: while there is one, console text is drawn
// into the screen and told to it, and the key wait goes through it.
void console_use_display(platform::Display* display);
