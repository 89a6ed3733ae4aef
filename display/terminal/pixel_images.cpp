#include "display/terminal/pixel_images.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "display/c_handle.h"
#include "display/pixels.h"

namespace display {

namespace {

// When the terminal does not tell its cell size: a 10 x 20 pixel cell is a common font size for
// images drawn in pixels.
constexpr Extent assumed_cell_pixels{10, 20};

std::uint8_t black_entry(std::array<DacEntry, dac_entries>& dac,
                         const std::array<bool, dac_entries>& used) {
  constexpr DacEntry black{};
  std::size_t darkest = 0;
  std::optional<std::size_t> unused;
  for (std::size_t i = 0; i < dac_entries; ++i) {
    const DacEntry& entry = dac[i];
    if (entry == black) return static_cast<std::uint8_t>(i);
    if (!used[i] && !unused) unused = i;
    const auto sum = [](const DacEntry& e) { return e.red + e.green + e.blue; };
    if (sum(entry) < sum(dac[darkest])) darkest = i;
  }
  if (unused) {
    dac[*unused] = black;
    return static_cast<std::uint8_t>(*unused);
  }
  return static_cast<std::uint8_t>(darkest);
}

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

Extent whole_cells(const Layout& layout) {
  return {layout.place.cells.width * layout.cell.width,
          layout.place.cells.height * layout.cell.height};
}

platform::Screen padded_with_black(platform::Screen scaled, Extent canvas) {
  const Extent padded{
      std::min<std::uint32_t>(std::max<std::uint32_t>(canvas.width, scaled.width), 0xffff),
      std::min<std::uint32_t>(std::max<std::uint32_t>(canvas.height, scaled.height), 0xffff)};
  if (padded.width == scaled.width && padded.height == scaled.height) return scaled;
  std::array<bool, dac_entries> used{};
  for (const std::uint8_t index : scaled.pixels) used[index] = true;
  const std::uint8_t black = black_entry(scaled.dac, used);
  std::vector<std::uint8_t> pixels(std::size_t{padded.width} * padded.height, black);
  for (std::uint32_t y = 0; y < scaled.height; ++y) {
    const auto from = scaled.pixels.begin() + std::ptrdiff_t{y} * scaled.width;
    std::copy(from, from + scaled.width, pixels.begin() + std::ptrdiff_t{y} * padded.width);
  }
  scaled.pixels = std::move(pixels);
  scaled.width = static_cast<std::uint16_t>(padded.width);
  scaled.height = static_cast<std::uint16_t>(padded.height);
  return scaled;
}

std::string black_beside(const Layout& layout, std::uint32_t top, std::uint32_t covered,
                         std::uint32_t reached) {
  const Placement& place = layout.place;
  const std::uint32_t right = place.column + place.cells.width;
  std::string out(black_background);
  for (std::uint32_t row = 0; row < reached && place.row + top + row < layout.terminal.height;
       ++row) {
    // Below the image but inside the picture's place (a band's) are rows of the picture, which
    // the next band draws again.
    if (row >= covered && top + row >= place.cells.height) {
      out += move_to(place.row + top + row, place.column);
      out.append(place.cells.width, ' ');
    }
    if (right < layout.terminal.width) {
      out += move_to(place.row + top + row, right);
      out += ' ';
    }
  }
  out += reset_attributes;
  return out;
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
