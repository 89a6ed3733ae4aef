#include "display/terminal/pixel_images.h"

#include <glib.h>

#include <algorithm>

#include "display/c_handle.h"
#include "display/pixels.h"

namespace display {

namespace {

// When the terminal does not tell its cell size: a 10 x 20 pixel cell is a common font size for
// images drawn in pixels.
constexpr Extent assumed_cell_pixels{10, 20};

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) {
  const CHandle<gchar, g_free> text(g_base64_encode(bytes.data(), bytes.size()));
  return std::string(text.get());
}

Layout pixel_layout(const platform::Screen& screen, const TerminalSize& size, std::uint32_t rows,
                    Extent most) {
  const Extent told = told_cell_pixels(size);
  const Extent cell = told.width != 0 ? told : assumed_cell_pixels;
  // Whole cells, so that a picture padded to its cells stays within `most`.
  const Extent room{std::min(size.cells.width, std::max(most.width / cell.width, 1u)) * cell.width,
                    std::min(rows, std::max(most.height / cell.height, 1u)) * cell.height};
  const Extent picture = fit_picture({screen.width, screen.height}, room);
  const Placement place =
      centred({cells_for(picture.width, cell.width), cells_for(picture.height, cell.height)},
              {size.cells.width, rows});
  return {place, picture, cell, size.cells};
}

std::optional<PixelBand> pixel_band(const platform::Screen& screen, const Layout& layout,
                                    std::uint32_t first_row, std::uint32_t end_row) {
  const std::uint32_t picture_rows = cells_for(layout.picture.height, layout.cell.height);
  const auto [top, bottom] = cell_band(first_row, end_row, screen.height, picture_rows);
  const std::uint32_t from = top * layout.cell.height;
  const std::uint32_t to = std::min(bottom * layout.cell.height, layout.picture.height);
  if (from >= to) return std::nullopt;
  const platform::Screen scaled = scaled_screen(screen, layout.picture);
  PixelBand band;
  band.top = top;
  band.rows.dac = scaled.dac;
  band.rows.width = scaled.width;
  band.rows.height = static_cast<std::uint16_t>(to - from);
  const auto begin = scaled.pixels.begin() + std::ptrdiff_t{scaled.width} * from;
  band.rows.pixels.assign(begin, begin + std::ptrdiff_t{scaled.width} * band.rows.height);
  return band;
}

Frame band_image_frame(const Placement& place, std::uint32_t top, std::string_view image) {
  Frame frame;
  frame.bytes = move_to(place.row + top, place.column);
  frame.image_begin = frame.bytes.size();
  frame.bytes += image;
  frame.image_end = frame.bytes.size();
  frame.bytes += reset_attributes;
  return frame;
}

}  // namespace display
