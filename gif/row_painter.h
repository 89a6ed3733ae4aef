// The row painter: puts one decoded line on the screen and moves the painting position to the row
// where the next line belongs, in plain order or in the four passes of the GIF interlace.
#pragma once

#include <cstdint>
#include <span>

namespace gif {

// Sets row.size() pixels at current_row from x = 0 through putpixel (the screen clips), then
// advances current_row and interlace_pass. Any length up to 65535 pixels is painted whole. Always
// returns 0.
std::int16_t paint_row(std::span<const std::uint8_t> row);

}  // namespace gif
