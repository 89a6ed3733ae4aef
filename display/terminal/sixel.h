// The emulated screen as a sixel image: the screen's own colour indices, scaled nearest-neighbour,
// with the DAC as the image's colour registers, so that a terminal with 256 registers shows every
// pixel in the colour the snapshot gives it, and nothing is quantised or dithered.
#pragma once

#include <cstdint>
#include <string>

#include "display/fit.h"
#include "platform/screen.h"

namespace display {

// What xterm shows for a colour component given in percent: the percent widened to a 16-bit X
// colour (percent * 65535 / 100, truncated), of which a 24-bit visual keeps the high byte. Read
// off xterm 379's screen for every percent; a rounded percent * 255 / 100 is wrong for 26 of them.
constexpr std::uint8_t sixel_percent_to_8bit(std::uint8_t percent) {
  return static_cast<std::uint8_t>((percent * 65535u / 100u) >> 8);
}

// The percent for a 6-bit DAC component whose shown value is nearest to the component widened as
// the snapshot widens it; the lower percent where two are as near. A percent has 101 steps and
// 8 bits 256: 26 of the 64 components come back exact, the other 38 one level off (the unit
// test lists them), which no percent can mend.
std::uint8_t sixel_percent(std::uint8_t component);

// A complete sixel image (DCS ... ST) of `screen` scaled to exactly `size` pixels at the top-left
// of a `canvas` (cut to no less than `size`; by default just `size`) whose other pixels are black,
// with raster attributes of the canvas and square pixels, defining only the registers the image
// uses. The black comes from a register of the DAC that is black, else one the picture does not
// use, defined black; else (all 256 used, none black) the darkest. Empty when the screen or `size`
// is empty.
std::string sixel_image(const platform::Screen& screen, Extent size, Extent canvas = {});

}  // namespace display
