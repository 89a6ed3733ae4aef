// What the protocols that draw pixels share: where a picture drawn in pixels goes among the
// terminal's cells, the band of it that a progress frame carries, and the base64 in which kitty
// and iTerm2 carry a PNG.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "display/fit.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_encoder.h"
#include "platform/screen.h"

namespace display {

std::string base64(std::span<const std::uint8_t> bytes);

// No bound on a picture's size in pixels but the terminal's own.
inline constexpr Extent no_pixel_limit{std::numeric_limits<std::uint32_t>::max(),
                                       std::numeric_limits<std::uint32_t>::max()};

// The picture of `screen` fitted, as the monitor showed it, to the first `rows` cell rows of the
// terminal and to the whole cells of at most `most` pixels, and centred there.
Layout pixel_layout(const platform::Screen& screen, const TerminalSize& size, std::uint32_t rows,
                    Extent most = no_pixel_limit);

// The screen rows first_row..end_row-1 as the picture at `layout` shows them: the whole cell rows
// they fall in, `top` the first of them, scaled to the picture's width. Empty when they cover no
// pixel row of the picture.
struct PixelBand {
  std::uint32_t top = 0;
  platform::Screen rows;
};
std::optional<PixelBand> pixel_band(const platform::Screen& screen, const Layout& layout,
                                    std::uint32_t first_row, std::uint32_t end_row);

// The picture's cells at `layout` in pixels. A terminal that makes the cells under an image part
// of it (mlterm with sixels, Konsole) shows its own background in what the image leaves of the
// last cell row and column; the image padded with black to whole cells covers them.
Extent whole_cells(const Layout& layout);

// `scaled` at the top-left of a `canvas` (cut to no less than `scaled`, and to 65535 a side) whose
// other pixels are black. The black is an entry of the DAC that is black, else one the picture
// does not use, made black; else the darkest, for no entry the picture uses may change colour.
platform::Screen padded_with_black(platform::Screen scaled, Extent canvas);

// Konsole erases to its own background the cells an image reaches, one column past its right edge
// too: those outside the picture's place written black again, for an image at cell row `top` of
// the picture at `layout` that covers `covered` cell rows and reaches `reached` (no fewer). Writing
// a cell beside an image leaves the image alone, in Konsole as in the other terminals; writing one
// it covers would cut that cell out of it.
std::string black_beside(const Layout& layout, std::uint32_t top, std::uint32_t covered,
                         std::uint32_t reached);

// A band's frame: `image`, the picture's sequence, at cell row `top` of the picture at `place`.
Frame band_image_frame(const Placement& place, std::uint32_t top, std::string_view image);

}  // namespace display
