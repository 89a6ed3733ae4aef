#include "platform/bios.h"

#include <algorithm>

#include "platform/screen.h"

namespace {

constexpr std::uint16_t carry_flag = 0x0001;

// The DAC keeps 6 bits per component; like the hardware it ignores the two high bits written.
void set_dac_registers(register_block& regs) {
  if (regs.es == nullptr) {
    regs.flags |= carry_flag;
    return;
  }
  const auto* table = static_cast<const std::uint8_t*>(regs.es) + regs.dx;
  auto& dac = platform::screen().dac;
  // The DAC has 256 registers; a block that would run past the last one stops there rather than
  // wrapping into register 0.
  const std::size_t first = std::min<std::size_t>(regs.bx, platform::dac_entries);
  const std::size_t count = std::min<std::size_t>(regs.cx, platform::dac_entries - first);
  for (std::size_t i = 0; i < count; ++i) {
    dac[first + i] = {static_cast<std::uint8_t>(table[3 * i] & 0x3F),
                      static_cast<std::uint8_t>(table[3 * i + 1] & 0x3F),
                      static_cast<std::uint8_t>(table[3 * i + 2] & 0x3F)};
  }
  regs.flags &= static_cast<std::uint16_t>(~carry_flag);
}

// The VGA BIOS's default palette, built the way its table is laid out rather than typed in as 768
// numbers: the 16 EGA colours (brown is the one that breaks the pattern, green halved), 16 greys,
// then nine rings of 24 hues, one ring for each of three intensities (63, 28, 16) at three
// saturations, and 8 black entries at the end. Each ring walks blue, magenta, red, yellow, green,
// cyan and back to blue, one component moving at a time through five levels from the ring's low to
// its high one.
constexpr std::array<platform::DacEntry, platform::dac_entries> make_default_palette() {
  std::array<platform::DacEntry, platform::dac_entries> palette{};
  for (std::size_t i = 0; i < 16; ++i) {
    const auto low = static_cast<std::uint8_t>((i & 8) != 0 ? 21 : 0);
    const auto high = static_cast<std::uint8_t>(low + 42);
    palette[i] = {(i & 4) != 0 ? high : low, (i & 2) != 0 ? high : low, (i & 1) != 0 ? high : low};
  }
  palette[6] = {42, 21, 0};
  constexpr std::array<std::uint8_t, 16> greys{0,  5,  8,  11, 14, 17, 20, 24,
                                               28, 32, 36, 40, 45, 50, 56, 63};
  for (std::size_t i = 0; i < greys.size(); ++i) palette[16 + i] = {greys[i], greys[i], greys[i]};

  // The five levels of each ring, low to high.
  constexpr std::array<std::array<std::uint8_t, 5>, 9> rings{{
      {0, 16, 31, 47, 63},
      {31, 39, 47, 55, 63},
      {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},
      {14, 17, 21, 24, 28},
      {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},
      {8, 10, 12, 14, 16},
      {11, 12, 13, 15, 16},
  }};
  std::size_t next = 32;
  for (const auto& level : rings) {
    const std::uint8_t lo = level[0];
    const std::uint8_t hi = level[4];
    for (std::size_t step = 0; step < 24; ++step) {
      const std::size_t k = step % 8;
      platform::DacEntry e{};
      if (step < 8) {  // blue to red: red rises, then blue falls
        e = k <= 4 ? platform::DacEntry{level[k], lo, hi}
                   : platform::DacEntry{hi, lo, level[8 - k]};
      } else if (step < 16) {  // red to green: green rises, then red falls
        e = k <= 4 ? platform::DacEntry{hi, level[k], lo}
                   : platform::DacEntry{level[8 - k], hi, lo};
      } else {  // green to blue: blue rises, then green falls
        e = k <= 4 ? platform::DacEntry{lo, hi, level[k]}
                   : platform::DacEntry{lo, level[8 - k], hi};
      }
      palette[next++] = e;
    }
  }
  return palette;
}

constexpr std::array<platform::DacEntry, platform::dac_entries> default_palette =
    make_default_palette();

}  // namespace

namespace platform {
const std::array<DacEntry, dac_entries>& vga_default_palette() {
  return default_palette;
}
}  // namespace platform

void software_interrupt(std::uint8_t number, register_block& regs) {
  if (number == video_interrupt && regs.ax == set_dac_block) {
    set_dac_registers(regs);
    return;
  }
  regs.flags |= carry_flag;
}
