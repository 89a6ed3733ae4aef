// The emulated 256-colour adapter memory: one byte per pixel and the VGA palette DAC.
//
// The kernel owns the one screen of the process. A mode set gives it the mode's size and clears
// every index to 0 and loads the VGA's default palette into the DAC; displays and the snapshot only
// read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// One DAC register: 6-bit components, 0..63, as the VGA stores them.
struct DacEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const DacEntry&, const DacEntry&) = default;
};

inline constexpr std::size_t dac_entries = 256;

struct Screen {
  std::uint16_t width = 0;  // 0 while no mode is set
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height colour indices, row by row from the top
  std::array<DacEntry, dac_entries> dac{};

  std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// The adapter's memory. Valid for the whole process; its size changes only at a mode set.
Screen& screen();

// A monitor shows a 6-bit component at full range: 63 is 255, not 252.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

}  // namespace platform
