// The emulated screen turned into the pixels a real surface takes: colours through the DAC, and
// nearest-neighbour scaling, never smoothed, since the monitor showed each pixel as one flat dot.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/fit.h"
#include "platform/screen.h"

namespace display {

using platform::dac_entries;
using platform::dac_to_8bit;
using platform::DacEntry;
using platform::Screen;

// The DAC as opaque 0xAARRGGBB values, each component widened to 8 bits.
std::array<std::uint32_t, dac_entries> argb_colours(const Screen& screen);

// Whether the DAC differs from `shown`, the one the screen was last shown with, which then takes
// the screen's. A band of changed rows may go out alone only while it is the same: a DAC write
// recolours every pixel of the monitor at once, painted rows or not.
bool dac_changed(const Screen& screen, std::array<DacEntry, dac_entries>& shown);

// A screen of `size` showing `screen` scaled to it, with the same DAC: what an image payload of
// that size carries. `size` is cut to the 16-bit sides a screen has.
Screen scaled_screen(const Screen& screen, Extent size);

// R, G, B, A bytes, `canvas` pixels a row: the screen scaled to `picture` at the top-left corner,
// the rest of the canvas opaque black, as the border of the tube was. `picture` is cut to the
// canvas.
std::vector<std::uint8_t> scaled_rgba(const Screen& screen, Extent picture, Extent canvas);

}  // namespace display
