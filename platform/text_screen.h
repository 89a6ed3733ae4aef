// Console text on a graphics screen, as the video BIOS's teletype wrote it: each character drawn
// into the screen's pixels in a cell of 8x16 from the top-left corner, a line feed starting the
// next line at its left edge (as the console's output processing turns it into a carriage return
// and a line feed), a line that reaches the right edge going on at the start of the next, and the
// screen scrolled up one line of text when the text reaches the bottom.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Light grey, the colour of DOS's default text attribute 07h, which its console handed the BIOS
// for every character; on the default palette it reads on the black of a fresh mode. White (15)
// would read as well but is not what a DOS prompt looked like.
inline constexpr std::uint8_t text_colour = 7;

// The cursor back at the top-left corner, as a mode set leaves it.
void text_screen_reset();

// Draws UTF-8 text at the cursor and moves the cursor past it. Without the font (its package is
// not installed, or the file is not one) the screen is left as it is, after one line on standard
// error; the text still reaches standard output and the displays.
void text_screen_write(std::string_view text);

}  // namespace platform
