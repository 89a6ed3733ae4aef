#include "display/terminal/terminfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Last: the header defines a macro for every capability's long name.
#include <term.h>

namespace display {

namespace {

// A string capability: absent, cancelled, or not a string at all (-1) counts as none.
std::string_view capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return {};
  return value;
}

bool colour_said_direct(const char* colorterm) {
  const std::string_view said = colorterm != nullptr ? colorterm : "";
  return said == "truecolor" || said == "24bit";
}

}  // namespace

// The entry is read through ncurses' terminfo library rather than by parsing the compiled file
// here: the library finds it wherever every other program on the machine finds it (TERMINFO,
// TERMINFO_DIRS, ~/.terminfo, the system's folders, hashed databases) and reads both the old and
// the extended number formats, which a reader of our own would have to follow as they change.
TerminalDescription describe_terminal(const char* term) {
  TerminalDescription description;
  if (term == nullptr || *term == '\0') {
    description.places_cursor = description.alternate_screen = description.hides_cursor = false;
    description.colours = 0;
    return description;
  }
  int found = 0;
  // With somewhere to put the outcome, the library says nothing of an unknown terminal itself.
  // 0 is curses' OK, which term.h alone does not name; `found` is 1 once the entry was read.
  if (setupterm(term, STDOUT_FILENO, &found) != 0 || found != 1) return description;
  description.described = true;
  // Every cursor movement the display writes is ANSI's; an entry that moves the cursor by other
  // bytes (a VT52, an ADM-3A) would read them as text.
  description.places_cursor = capability("cup").starts_with("\x1b[");
  description.alternate_screen = !capability("smcup").empty();
  description.hides_cursor = !capability("civis").empty();
  const int colours = tigetnum("colors");
  description.colours = colours > 0 ? colours : 0;
  del_curterm(cur_term);
  return description;
}

TerminalDescription describe_terminal() {
  return describe_terminal(std::getenv("TERM"));
}

std::string terminal_unusable(const char* term, const TerminalDescription& description) {
  if (description.places_cursor) return {};
  const std::string_view name = term != nullptr ? term : "";
  std::string why =
      name.empty() ? "TERM is not set" : "TERM=" + std::string(name) + " cannot place the cursor";
  why += std::getenv("LORIMEX_SNAPSHOT") != nullptr
             ? "; the snapshot keeps the screen"
             : "; LORIMEX_SNAPSHOT=FILE keeps the screen as a picture";
  return why;
}

bool has_colour(const TerminalDescription& description) {
  return description.colours.value_or(8) >= 8;
}

ChafaCanvasMode canvas_mode_within(ChafaCanvasMode chosen, const TerminalDescription& description,
                                   const char* colorterm) {
  if (!description.colours) return chosen;
  const int colours = *description.colours;
  // Symbols in the terminal's own foreground and background: no colour escape at all.
  if (colours < 8) return CHAFA_CANVAS_MODE_FGBG;
  if (colours >= 256) return chosen;
  if (chosen == CHAFA_CANVAS_MODE_TRUECOLOR && colour_said_direct(colorterm)) return chosen;
  // Eight is ANSI's count, which the entries of terminals that show far more still give: plain
  // `xterm` (256 colours in every xterm of today), `linux` (16), `mlterm`. chafa's database knows
  // those terminals by name, and a photograph in eight colours is no picture, so there its word
  // stands. An entry that counts otherwise (16, 88) counted on purpose and holds the symbols to 16.
  if (colours == 8) return chosen;
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

}  // namespace display
