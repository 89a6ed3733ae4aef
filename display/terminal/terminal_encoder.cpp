#include "display/terminal/terminal_encoder.h"

#include <algorithm>

namespace display {

std::string move_to(std::uint32_t row, std::uint32_t column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string TerminalEncoder::clear(Extent cells) const {
  return black_screen(cells);
}

std::string black_screen(Extent cells, std::string_view background) {
  std::string out = "\x1b[0m";
  out += background;
  out += "\x1b[H\x1b[2J";
  const std::string row(cells.width, ' ');
  for (std::uint32_t at = 0; at < cells.height; ++at) {
    out += move_to(at, 0);
    out += row;
  }
  out += "\x1b[0m";
  return out;
}

Extent told_cell_pixels(const TerminalSize& size) {
  const Extent cell{size.pixels.width / size.cells.width, size.pixels.height / size.cells.height};
  if (cell.width == 0 || cell.height == 0) return {};
  return cell;
}

Placement centred(Extent used, Extent cells) {
  used.width = std::min(used.width, cells.width);
  used.height = std::min(used.height, cells.height);
  return {(cells.height - used.height) / 2, (cells.width - used.width) / 2, used};
}

std::pair<std::uint32_t, std::uint32_t> cell_band(std::uint32_t first, std::uint32_t end,
                                                  std::uint32_t height, std::uint32_t cells) {
  const std::uint64_t top = std::uint64_t{first} * cells / height;
  const std::uint64_t bottom = (std::uint64_t{end} * cells + height - 1) / height;
  return {static_cast<std::uint32_t>(top == 0 ? 0 : top - 1),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(bottom + 1, cells))};
}

}  // namespace display
