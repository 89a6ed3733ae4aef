// What a terminal picture protocol does for the terminal display: where the picture goes, the
// bytes of a whole frame and of a band of rows, how a piece cut off is closed, and how the place
// is cleared. One encoder per protocol, each in a file of its own; the terminal display streams
// what they give and never asks which one it has.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "display/fit.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_text.h"
#include "platform/screen.h"

namespace display {

// Where the picture goes: its top-left cell, and its size in cells.
struct Placement {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  Extent cells;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Where the picture goes, and for a picture drawn in pixels its size in pixels, the size of one
// cell and the terminal's cells it was placed among (all 0 x 0 for one drawn in cells).
struct Layout {
  Placement place;
  Extent picture;
  Extent cell;
  Extent terminal;
};

// Bytes for the terminal, and where in them a picture's own sequence lies, so that bytes cut off
// inside it can be followed by what closes it and leaves the terminal clean.
struct Frame {
  std::string bytes;
  std::size_t image_begin = 0;
  std::size_t image_end = 0;
};

// What an encoder draws of a whole frame. The terminal display writes, in this order: the
// encoder's clearing (unless the picture goes exactly where the last one was), the cursor to the
// place's top-left cell, `picture`, the attributes reset, `after`, and the encoder's text.
struct WholePicture {
  std::string picture;
  std::string after;
};

class TerminalEncoder {
 public:
  TerminalEncoder() = default;
  TerminalEncoder(const TerminalEncoder&) = delete;
  TerminalEncoder& operator=(const TerminalEncoder&) = delete;
  virtual ~TerminalEncoder() = default;

  // Where a picture of `screen` goes on a terminal of `size`.
  virtual Layout layout(const platform::Screen& screen, const TerminalSize& size) const = 0;

  // Clears the whole terminal screen of `cells` for a picture that does not go over the last one:
  // by default to the monitor's black.
  virtual std::string clear(Extent cells) const;

  // A whole frame at `layout`; without a layout the screen has no picture yet and only the place
  // is made ready. `over`: the last whole frame put its picture in the very same place.
  virtual WholePicture whole(const platform::Screen& screen, const std::optional<Layout>& layout,
                             bool over) = 0;

  // Only the cell rows that show screen rows first_row..end_row-1, at `layout`, where the last
  // whole frame put the picture; empty when a whole frame must go instead.
  virtual std::optional<Frame> band(const platform::Screen& screen, const Layout& layout,
                                    std::uint32_t first_row, std::uint32_t end_row) = 0;

  // What ends the picture's sequence cut off anywhere inside it; nothing for a protocol whose
  // pictures are plain text.
  virtual std::string_view interrupted_close() const { return {}; }

  // Bands that may go out before a whole frame must replace them.
  virtual unsigned bands_kept() const { return std::numeric_limits<unsigned>::max(); }

  // Draws the console text over a picture at `place`, for a protocol that cannot show it in the
  // screen's own pixels; the pixel protocols show it as the screen holds it.
  virtual void text(const platform::Screen& screen, const Placement& place, const TextPage& page,
                    std::string& out) const {
    (void)screen;
    (void)place;
    (void)page;
    (void)out;
  }

  // Written just before the alternate screen is left; at most 40 bytes.
  virtual std::string_view leave_prefix() const { return {}; }
};

// The placement maths the encoders share.

// The monitor's black: colour 16 of the 256, which is 0,0,0 in every terminal that has them, where
// colour 0 (ESC[40m) is the theme's and drawn dark grey by many.
inline constexpr std::string_view black_background = "\x1b[48;5;16m";

// Every cell of a screen of `cells` black, the monitor's colour around and before a picture, so
// that the terminal's own background shows nowhere. The erase alone would do it only in a
// terminal that erases in the current background (bce), which not all do: each cell is written
// as a black space too. A terminal without colour gets no background (an empty one): its own.
std::string black_screen(Extent cells, std::string_view background = black_background);

// The attributes back to the terminal's own: after every picture, and after a piece cut off.
inline constexpr std::string_view reset_attributes = "\x1b[0m";

std::string move_to(std::uint32_t row, std::uint32_t column);

constexpr std::uint32_t cells_for(std::uint32_t pixels, std::uint32_t cell) {
  return (pixels + cell - 1) / cell;
}

// The pixels of one cell, where the terminal says its size in pixels; else 0 x 0.
Extent told_cell_pixels(const TerminalSize& size);

// `used` cells (cut to `cells`) centred in `cells`.
Placement centred(Extent used, Extent cells);

// The cell rows, of `cells` rows in all, that show some of the screen rows first..end-1 of a
// screen `height` rows high, with a row more each side for a scaler that looks at neighbours.
std::pair<std::uint32_t, std::uint32_t> cell_band(std::uint32_t first, std::uint32_t end,
                                                  std::uint32_t height, std::uint32_t cells);

}  // namespace display
