#include "platform/text_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/screen.h"
#include "platform/text_font.h"

namespace platform {

namespace {

// Where the next character goes, in cells.
unsigned cursor_row = 0;
unsigned cursor_column = 0;

// Read once per process, at the first text: most runs show a picture and print none.
const TextFont* font() {
  static const std::optional<TextFont> loaded = [] {
    std::string error;
    std::optional<TextFont> read = read_text_font(text_font_file, error);
    if (!read) {
      std::fprintf(stderr,
                   "lorimex: no text font (%s: %s); console text is not drawn on the graphics "
                   "screen\n",
                   text_font_file, error.c_str());
    }
    return read;
  }();
  return loaded ? &*loaded : nullptr;
}

unsigned rows(const Screen& screen) {
  return screen.height / glyph_height;
}
unsigned columns(const Screen& screen) {
  return screen.width / glyph_width;
}

// The text moves up one line; the bottom line of text is cleared. Pixel rows below the last whole
// line of text (the 8 that 200 leaves) are no line of text and stay as they are.
void scroll_up(Screen& screen) {
  const std::size_t line = std::size_t{glyph_height} * screen.width;
  const std::size_t text_area = std::size_t{rows(screen)} * line;
  std::memmove(screen.pixels.data(), screen.pixels.data() + line, text_area - line);
  std::fill(screen.pixels.begin() + static_cast<std::ptrdiff_t>(text_area - line),
            screen.pixels.begin() + static_cast<std::ptrdiff_t>(text_area), std::uint8_t{0});
}

void line_feed(Screen& screen) {
  cursor_column = 0;
  if (cursor_row + 1 < rows(screen)) {
    ++cursor_row;
  } else {
    scroll_up(screen);
  }
}

// The whole cell is written, the glyph's pixels in the text colour and the rest in index 0, as the
// BIOS wrote a character in a 256-colour mode.
void draw_cell(Screen& screen, const Glyph* glyph) {
  const std::size_t left = std::size_t{cursor_column} * glyph_width;
  const std::size_t top = std::size_t{cursor_row} * glyph_height;
  for (std::size_t y = 0; y < glyph_height; ++y) {
    std::uint8_t* row = &screen.pixels[(top + y) * screen.width + left];
    const std::uint8_t bits = glyph != nullptr ? (*glyph)[y] : 0;
    for (std::size_t x = 0; x < glyph_width; ++x) {
      row[x] = (bits & (0x80 >> x)) != 0 ? text_colour : 0;
    }
  }
}

void put_character(Screen& screen, const TextFont& font, char32_t code) {
  const Glyph* glyph = font.find(code);
  // A character the font lacks shows as the font's replacement mark, or as a question mark.
  if (glyph == nullptr) glyph = font.find(U'\uFFFD');
  if (glyph == nullptr) glyph = font.find(U'?');
  draw_cell(screen, glyph);
  if (++cursor_column == columns(screen)) line_feed(screen);
}

// One code point from UTF-8; a byte that starts no valid sequence stands for itself as U+FFFD.
char32_t next_code(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text.front());
  text.remove_prefix(1);
  if (lead < 0x80) return lead;
  const int more = lead >= 0xF8 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (more < 0 || text.size() < static_cast<std::size_t>(more)) return U'\uFFFD';
  char32_t code = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return U'\uFFFD';
    code = (code << 6) | (next & 0x3F);
  }
  text.remove_prefix(static_cast<std::size_t>(more));
  return code;
}

}  // namespace

void text_screen_reset() {
  cursor_row = 0;
  cursor_column = 0;
}

void text_screen_write(std::string_view text) {
  Screen& screen = platform::screen();
  if (rows(screen) == 0 || columns(screen) == 0 ||
      screen.pixels.size() < std::size_t{screen.width} * screen.height) {
    return;
  }
  const TextFont* const loaded = font();
  if (loaded == nullptr) return;
  while (!text.empty()) {
    const char32_t code = next_code(text);
    switch (code) {
      case U'\n':
        line_feed(screen);
        break;
      case U'\r':
        cursor_column = 0;
        break;
      case U'\b':
        if (cursor_column > 0) --cursor_column;
        break;
      case U'\t':
        // DOS's console expanded a tab into spaces up to the next multiple of 8.
        do {
          put_character(screen, *loaded, U' ');
        } while (cursor_column % 8 != 0);
        break;
      default:
        // Other control characters move nothing and draw nothing.
        if (code >= 0x20 && code != 0x7F) put_character(screen, *loaded, code);
        break;
    }
  }
}

}  // namespace platform
