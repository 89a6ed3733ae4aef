// The video BIOS, reached the way DOS programs reached it: a software interrupt that takes a block
// of processor registers.
//
// Memory is flat here, so a segment register holds the base address of its segment and the
// offset registers count bytes from it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/screen.h"

// The register block of the DOS software-interrupt call, under its usual name.
struct register_block {  // NOLINT(readability-identifier-naming)
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  const void* es = nullptr;
  std::uint16_t flags = 0;  // carry (bit 0) set when a service is not there
};

inline constexpr std::uint8_t video_interrupt = 0x10;
inline constexpr std::uint16_t set_dac_block = 0x1012;  // BX first register, CX count, ES:DX table

// Runs the service that the registers select and writes its results back into them. Served:
// interrupt 10h AX = 1012h. Anything else sets the carry flag and changes nothing.
void software_interrupt(std::uint8_t number, register_block& regs);

namespace platform {
// What the BIOS loads into the DAC when it sets a 256-colour mode: the VGA's default palette.
const std::array<DacEntry, dac_entries>& vga_default_palette();
}  // namespace platform
