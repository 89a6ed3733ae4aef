// The 8x16 font the video BIOS draws text with on a graphics screen. The machine's character
// generator is not ours to copy, so the font is one of the system's console fonts, read from its
// file when text is first drawn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

inline constexpr unsigned glyph_width = 8;
inline constexpr unsigned glyph_height = 16;

// One row of 8 pixels per byte, top row first, the leftmost pixel in the high bit.
using Glyph = std::array<std::uint8_t, glyph_height>;

struct TextFont {
  std::vector<Glyph> glyphs;
  // Unicode code point to glyph; empty when the file has no table, and the glyph's number is then
  // the code point.
  std::unordered_map<char32_t, std::uint32_t> by_code;

  // The glyph for a code point, or null when the font has none.
  const Glyph* find(char32_t code) const;
};

// The Debian package psf-unifont's font: 8x16 and 36 KB, with no other package behind it. A
// console-setup font would look more like the VGA's own but pulls in the keyboard configuration.
inline constexpr const char* text_font_file = "/usr/share/consolefonts/Unifont-APL8x16.psf.gz";

// Reads a PSF font (version 1 or 2, gzip-compressed or not) whose glyphs are 8x16. On failure
// returns nothing and says why in `error`.
std::optional<TextFont> read_text_font(const std::string& path, std::string& error);

}  // namespace platform
