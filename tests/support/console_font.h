// The console font as its file holds it, read here on its own (gzip, the PSF1 header, the glyphs
// and the Unicode table), so that a test compares the screen with the font's own bitmaps and not
// with what the program made of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ConsoleFont {
  // 16 rows of 8 pixels, the leftmost in the high bit; by code point.
  std::map<char32_t, std::array<std::uint8_t, 16>> glyphs;
};

// The font the program draws its text with; nothing when the file is missing or not PSF1 (the
// reason in `error`).
std::optional<ConsoleFont> read_console_font(std::string& error);

// The indices of a `width` x `height` screen of index 0 after printable ASCII `text` was drawn from
// the top-left corner in `colour`, a line feed starting the next line of 16 pixels. Lines must fit
// across and down: this draws no wrap or scroll.
std::vector<std::uint8_t> text_on_black(const ConsoleFont& font, unsigned width, unsigned height,
                                        std::string_view text, std::uint8_t colour);
