#include "display/terminal/terminal_text.h"

#include <algorithm>

namespace display {

namespace {

bool continues_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte offset where character `index` of `line` starts, or the line's size when it has no
// such character.
std::size_t character_start(std::string_view line, std::size_t index) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (continues_character(line[i])) continue;
    if (characters == index) return i;
    ++characters;
  }
  return line.size();
}

std::size_t character_count(std::string_view line) {
  return static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return !continues_character(c); }));
}

void write_byte(TextPage& page, char byte) {
  std::string& line = page.lines.back();
  // The rest of a character written just before: it joins that character, in place.
  if (continues_character(byte)) {
    if (page.column > 0) line.insert(character_start(line, page.column), 1, byte);
    return;
  }
  const std::size_t count = character_count(line);
  if (page.column >= count) {
    line.append(page.column - count, ' ');
    line += byte;
  } else {
    const std::size_t start = character_start(line, page.column);
    const std::size_t end = character_start(line, page.column + 1);
    line.replace(start, end - start, 1, byte);
  }
  ++page.column;
}

}  // namespace

void type_text(TextPage& page, std::string_view text, std::size_t line_limit) {
  line_limit = std::max<std::size_t>(line_limit, 1);
  for (const char c : text) {
    switch (c) {
      case '\n':
        page.lines.emplace_back();
        page.column = 0;
        break;
      case '\r':
        page.column = 0;
        break;
      case '\b':
        if (page.column > 0) --page.column;
        break;
      case '\t':
        page.column = (page.column / 8 + 1) * 8;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) break;
        write_byte(page, c);
        break;
    }
  }
  if (page.lines.size() > line_limit) {
    page.lines.erase(page.lines.begin(), page.lines.begin() + static_cast<std::ptrdiff_t>(
                                                                  page.lines.size() - line_limit));
  }
}

std::string_view clip_to_width(std::string_view line, std::size_t width) {
  return line.substr(0, character_start(line, width));
}

}  // namespace display
