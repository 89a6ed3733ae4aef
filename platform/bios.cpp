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

}  // namespace

void software_interrupt(std::uint8_t number, register_block& regs) {
  if (number == video_interrupt && regs.ax == set_dac_block) {
    set_dac_registers(regs);
    return;
  }
  regs.flags |= carry_flag;
}
