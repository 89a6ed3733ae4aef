#include "display/fit.h"

#include <algorithm>
#include <numeric>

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

Extent fit_picture(Extent mode, Extent room, Extent unit) {
  if (mode.width == 0 || mode.height == 0 || room.width == 0 || room.height == 0 ||
      unit.width == 0 || unit.height == 0) {
    return {};
  }
  const Extent aspect = shown_aspect(mode);
  // The picture's shape in units, wide : high, in lowest terms so that the products below stay
  // within 64 bits for 16-bit modes and units and 32-bit rooms.
  std::uint64_t wide = std::uint64_t{aspect.width} * unit.height;
  std::uint64_t high = std::uint64_t{aspect.height} * unit.width;
  const std::uint64_t common = std::gcd(wide, high);
  wide /= common;
  high /= common;
  // The base takes its side from the mode on the axis where the aspect then reaches the mode on
  // the other axis too: the width for 320x200 at 4:3 (320x240), either for square pixels.
  const bool by_width = std::uint64_t{mode.width} * high >= std::uint64_t{mode.height} * wide;
  const std::uint64_t side = by_width ? mode.width : mode.height;
  const std::uint64_t room_along = by_width ? room.width : room.height;
  const std::uint64_t room_across = by_width ? room.height : room.width;
  const std::uint64_t to = by_width ? high : wide;  // across = along * to / from
  const std::uint64_t from = by_width ? wide : high;
  const auto across_for = [&](std::uint64_t along) { return (along * to + from / 2) / from; };
  // No factor above the one the room across allows, so that the search below takes a step or two
  // however long and thin the room is.
  std::uint64_t factor = std::min(room_along / side, (room_across + 1) * from / (side * to));
  for (; factor >= 1; --factor) {
    const std::uint64_t along = factor * side;
    const std::uint64_t across = across_for(along);
    if (across > room_across) continue;
    const auto a = static_cast<std::uint32_t>(along);
    const auto b = static_cast<std::uint32_t>(across);
    return by_width ? Extent{a, b} : Extent{b, a};
  }
  return fit_in_box(aspect, room, unit);
}

}  // namespace display
