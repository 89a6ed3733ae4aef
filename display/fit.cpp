#include "display/fit.h"

#include <algorithm>

namespace display {

namespace {

std::uint64_t rounded_quotient(std::uint64_t numerator, std::uint64_t denominator) {
  return (2 * numerator + denominator) / (2 * denominator);
}

}  // namespace

Extent shown_aspect(Extent mode) {
  const bool stretched = (mode.width == 320 && mode.height == 200) ||
                         (mode.width == 640 && mode.height == 400) ||
                         (mode.width == 640 && mode.height == 350);
  if (stretched) return {4, 3};
  return mode;
}

Extent fit_in_box(Extent aspect, Extent box, Extent unit) {
  if (aspect.width == 0 || aspect.height == 0 || box.width == 0 || box.height == 0 ||
      unit.width == 0 || unit.height == 0) {
    return {};
  }
  // Cross-multiplied so that no shape is rounded before the comparison; 32-bit sides cannot
  // overflow a 64-bit product of two of them.
  const std::uint64_t tall = std::uint64_t{unit.height} * aspect.width;
  const std::uint64_t wide = std::uint64_t{unit.width} * aspect.height;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  if (std::uint64_t{box.width} * wide <= std::uint64_t{box.height} * tall) {
    columns = box.width;
    rows = rounded_quotient(std::uint64_t{box.width} * wide, tall);
  } else {
    rows = box.height;
    columns = rounded_quotient(std::uint64_t{box.height} * tall, wide);
  }
  columns = std::clamp<std::uint64_t>(columns, 1, box.width);
  rows = std::clamp<std::uint64_t>(rows, 1, box.height);
  return {static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows)};
}

WindowFit window_fit(Extent mode, Extent room) {
  if (mode.width == 0 || mode.height == 0 || room.width == 0 || room.height == 0) {
    return {{}, 0};
  }
  const Extent aspect = shown_aspect(mode);
  // Whole factors keep every source row the same height, as the scan lines of the tube were;
  // the width follows the shape and may take source columns unevenly.
  for (std::uint32_t factor = room.height / mode.height; factor >= 1; --factor) {
    const std::uint64_t height = std::uint64_t{mode.height} * factor;
    const std::uint64_t width = rounded_quotient(height * aspect.width, aspect.height);
    if (width <= room.width) {
      return {{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, factor};
    }
  }
  return {fit_in_box(aspect, room), 0};
}

}  // namespace display
