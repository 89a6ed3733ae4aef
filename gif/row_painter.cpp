#include "gif/row_painter.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "gif/gif_state.h"
#include "platform/graphics.h"

namespace gif {

namespace {

struct InterlacePass {
  std::uint16_t first_row;
  std::uint16_t step;
};

// Passes 1 to 4; interlace_pass 5 means all are done.
constexpr std::array<InterlacePass, 4> interlace_passes{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
constexpr std::uint8_t last_pass = 4;
constexpr std::uint8_t passes_done = 5;

void advance_interlaced() {
  // Summed in 32 bits: in 16 bits a step from one of the last rows of an image 65529 or more rows
  // high would wrap to the top and run the pass again over rows already painted.
  std::uint32_t next =
      std::uint32_t{state.current_row} + interlace_passes[state.interlace_pass - 1u].step;
  // A pass whose first row is not above the image has no rows and is passed over at once.
  while (next >= state.image_height) {
    if (state.interlace_pass == last_pass) {
      state.current_row = 0;
      state.interlace_pass = passes_done;
      return;
    }
    ++state.interlace_pass;
    next = interlace_passes[state.interlace_pass - 1u].first_row;
  }
  state.current_row = static_cast<std::uint16_t>(next);
}

}  // namespace

std::int16_t paint_row(std::span<const std::uint8_t> row) {
  const int y = state.current_row;
  // Taken once for the row, so that the compiler keeps it in registers across the pixels.
  const auto view = putpixel_view();
  // Each loop's bounds tell the compiler which way putpixel's clip test goes for every pixel in
  // it: on the screen, the pixels are stored in blocks; off it, the pixels are dropped without a
  // test each, and with graphics off (a 0 x 0 view, so that no row is on the screen) the first
  // pixel ends the program.
  const auto size = static_cast<unsigned>(row.size());  // at most 65535
  if (static_cast<unsigned>(y) >= view.height) {
    for (unsigned x = 0; x < size; ++x) putpixel(static_cast<int>(x), y, row[x], view);
  } else {
    const unsigned on_screen = std::min(size, view.width);
    for (unsigned x = 0; x < on_screen; ++x) putpixel(static_cast<int>(x), y, row[x], view);
    // Past the right edge, from where the loop above stopped when the row is wider.
    for (unsigned x = view.width; x < size; ++x) putpixel(static_cast<int>(x), y, row[x], view);
  }

  // Rows are what a person watching the picture sees arrive; the kernel shows them when due.
  platform::row_painted(static_cast<unsigned>(y));

  if (state.interlace_pass == 0) {
    // Plain order is not held to the image height: lines beyond it go on down the screen.
    ++state.current_row;
  } else if (state.interlace_pass <= last_pass) {
    advance_interlaced();
  }
  // After the last pass every further line lands on row 0.
  return 0;
}

}  // namespace gif
