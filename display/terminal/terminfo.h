// What the terminal's own description, its terminfo entry, says it can do of what the terminal
// display writes: place the cursor, keep an alternate screen, hide the cursor, show colours. The
// display writes nothing that the entry says the terminal cannot do: no picture at all where the
// cursor cannot be placed, no alternate screen where there is none, no colour where there is none.
#pragma once

#include <chafa.h>

#include <optional>
#include <string>

namespace display {

struct TerminalDescription {
  // TERM names an entry in the terminfo database. Without one (a terminal newer than the
  // database, a remote host that lacks its entry) the terminal is taken at chafa's word for its
  // name, as an ANSI terminal with an alternate screen.
  bool described = false;
  bool places_cursor = true;     // cup, in the ANSI form that every sequence of the display has
  bool alternate_screen = true;  // smcup
  bool hides_cursor = true;      // civis
  std::optional<int> colours;    // colors, 0 when the entry has none; unset when not described
};

// The entry of the terminal named `term` (null or empty: TERM unset, which describes a terminal
// that can do nothing).
TerminalDescription describe_terminal(const char* term);
// The same of TERM.
TerminalDescription describe_terminal();

// Why the terminal display cannot draw on the terminal named `term` of this description, in a few
// words that end by telling how the screen is kept all the same; empty when it can.
std::string terminal_unusable(const char* term, const TerminalDescription& description);

// Whether the terminal shows colour at all: the eight colours of ANSI, which the display's black
// around the picture needs, or more.
bool has_colour(const TerminalDescription& description);

// The symbols' colours: `chosen` (what chafa's database and COLORTERM tell) held to the entry's
// count of colours: none below 8, 16 for an entry of 16 to 255. An entry of 256 colours or more,
// or of ANSI's 8, leaves chafa's word standing: no entry of the usual kind can say it has direct
// colour, and many a terminal whose entry says 8 shows more, both of which chafa's database knows
// of a terminal by its name. `colorterm` (may be null) is COLORTERM, a terminal's own word for
// direct colour.
ChafaCanvasMode canvas_mode_within(ChafaCanvasMode chosen, const TerminalDescription& description,
                                   const char* colorterm);

}  // namespace display
