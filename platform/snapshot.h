// The screen as an 8-bit palette PNG: the mode's size, all 256 DAC entries widened to 8 bits, no
// transparency. It is the user's screenshot and what the end-to-end tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform {

// The PNG file's bytes; empty if libpng failed.
std::vector<std::uint8_t> encode_palette_png(const Screen& screen);

// Writes the PNG to `path`; on failure returns false with the reason in `error`.
bool write_snapshot(const Screen& screen, const std::string& path, std::string& error);

}  // namespace platform
