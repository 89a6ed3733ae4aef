#include "support/console_font.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/text_font.h"

std::optional<ConsoleFont> read_console_font(std::string& error) {
  gzFile file = gzopen(platform::text_font_file, "rb");
  if (file == nullptr) {
    error = std::string(platform::text_font_file) + " cannot be opened";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> chunk{};
  for (int n; (n = gzread(file, chunk.data(), chunk.size())) > 0;) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  gzclose(file);
  // PSF1: 36 04, mode (bit 0: 512 glyphs, bit 1: a table follows), bytes per glyph.
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04 || bytes[3] != 16) {
    error = std::string(platform::text_font_file) + " is not an 8x16 PSF1 font";
    return std::nullopt;
  }
  const std::size_t count = (bytes[2] & 1) ? 512 : 256;
  const std::size_t table = 4 + count * 16;
  if (bytes.size() < table) {
    error = "the font ends inside its glyphs";
    return std::nullopt;
  }
  auto glyph = [&](std::size_t n) {
    std::array<std::uint8_t, 16> g{};
    for (std::size_t y = 0; y < 16; ++y) g[y] = bytes[4 + n * 16 + y];
    return g;
  };
  ConsoleFont font;
  if ((bytes[2] & 2) == 0) {
    for (std::size_t n = 0; n < count; ++n) font.glyphs[static_cast<char32_t>(n)] = glyph(n);
    return font;
  }
  // Per glyph: 16-bit little-endian code points up to FFFF; from an FFFE on, sequences.
  std::size_t at = table;
  for (std::size_t n = 0; n < count && at + 1 < bytes.size(); ++n) {
    bool sequences = false;
    for (; at + 1 < bytes.size(); at += 2) {
      const char32_t code = bytes[at] | (bytes[at + 1] << 8);
      if (code == 0xFFFF) {
        at += 2;
        break;
      }
      if (code == 0xFFFE) sequences = true;
      if (!sequences && !font.glyphs.contains(code)) font.glyphs[code] = glyph(n);
    }
  }
  return font;
}

std::vector<std::uint8_t> text_on_black(const ConsoleFont& font, unsigned width, unsigned height,
                                        std::string_view text, std::uint8_t colour) {
  std::vector<std::uint8_t> screen(std::size_t{width} * height, 0);
  unsigned row = 0;
  unsigned column = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++row;
      column = 0;
      continue;
    }
    if ((column + 1) * 8 > width || (row + 1) * 16 > height) {
      throw std::logic_error("the text does not fit on the screen");
    }
    const auto& g = font.glyphs.at(static_cast<unsigned char>(c));
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        if (g[y] & (0x80 >> x))
          screen[(row * 16 + y) * std::size_t{width} + column * 8 + x] = colour;
      }
    }
    ++column;
  }
  return screen;
}
