// Where the emulated monitor's picture goes on a real surface: its shape, the largest rectangle of
// that shape in a box, and the window size with a whole vertical factor.
//
// A VGA monitor showed every mode across the same 4:3 tube. The modes of 320x200, 640x400 and
// 640x350 pixels were stretched onto it, so their pixels were taller than wide; the others filled
// it with square pixels.
#pragma once

#include <cstdint>

namespace display {

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The shape of the picture as the monitor showed it, as width : height.
Extent shown_aspect(Extent mode);

// The largest rectangle of `aspect` inside `box`, counted in units that are `unit.width` wide and
// `unit.height` high (a terminal cell is about 1:2; a pixel 1:1). Both sides are rounded to the
// nearest unit and are at least 1; never larger than the box. An empty box gives an empty extent.
Extent fit_in_box(Extent aspect, Extent box, Extent unit = {1, 1});

struct WindowFit {
  Extent size;           // the picture's size in window pixels
  std::uint32_t factor;  // whole vertical factor; 0 when even 1 did not fit and it was shrunk
};

// The picture of `mode` at the largest whole vertical factor whose rectangle fits `room`, its width
// following the aspect rule; when not even factor 1 fits, the largest rectangle that fits.
WindowFit window_fit(Extent mode, Extent room);

// The source column (or row) shown at destination column `at` when `source` columns are spread
// over `destination`: the source pixel under the centre of the destination pixel.
constexpr std::uint32_t nearest_source(std::uint32_t at, std::uint32_t destination,
                                       std::uint32_t source) {
  return static_cast<std::uint32_t>((2ull * at + 1) * source / (2ull * destination));
}

}  // namespace display
