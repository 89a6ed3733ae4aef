// Console text printed while the picture is up, kept as the lines a teletype would have left on
// the screen, so that every redraw puts it back over the picture.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace display {

struct TextPage {
  std::vector<std::string> lines{std::string()};  // UTF-8; never empty; the last holds the cursor
  std::size_t column = 0;  // the cursor's column in the last line, in characters
};

// Types `text` onto the page: a line feed starts a new line at its left end (as the terminal's
// output processing turns it into carriage return and line feed), a carriage return goes back to
// the left end, a backspace one place left, a tab to the next multiple of 8; other control bytes
// are dropped, anything else is written over the character that is there (a UTF-8 sequence
// counts as one character). Only the last `line_limit` lines are kept (at least 1), as a screen
// scrolls.
void type_text(TextPage& page, std::string_view text, std::size_t line_limit);

// The first `width` characters of `line`, a UTF-8 sequence never cut in two.
std::string_view clip_to_width(std::string_view line, std::size_t width);

}  // namespace display
