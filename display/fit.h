// Where the emulated monitor's picture goes on a real surface: its shape, the largest rectangle of
// that shape in a box, and the one size rule that every display sizes the picture by.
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

// The picture of `mode` as the monitor shows it, sized for `room`, both counted in units that are
// `unit.width` wide and `unit.height` high (a window's or a pixel terminal's pixel is 1:1; a
// terminal cell about 1:2). It keeps the shown aspect and, whenever the room holds it, shows every
// source column and row at least once: the base is the smallest size of the aspect that is at
// least the mode on both axes (the mode itself for square pixels; 640x480 for 640x400 and
// 640x350; 320x240 for 320x200), and the picture is the largest whole multiple of it that fits,
// so that the axis the base takes from the mode gets a whole factor, and the other one too where
// the aspect allows (square pixels: the same factor both ways). Only a room smaller than the base
// shrinks the picture, to the largest rectangle of the aspect that fits. An empty mode or room
// gives an empty extent. Sides of the mode and the unit are 16-bit ones, a screen's and a
// terminal's.
Extent fit_picture(Extent mode, Extent room, Extent unit = {1, 1});

// The source column (or row) shown at destination column `at` when `source` columns are spread
// over `destination`: the source pixel under the centre of the destination pixel.
constexpr std::uint32_t nearest_source(std::uint32_t at, std::uint32_t destination,
                                       std::uint32_t source) {
  return static_cast<std::uint32_t>((2ull * at + 1) * source / (2ull * destination));
}

}  // namespace display
