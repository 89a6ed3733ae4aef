// What the terminal display makes of a terminal's terminfo entry: which entries it declines, how
// many colours the symbols get, and that a terminal without colour gets symbols with none.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "display/terminal/symbols.h"
#include "display/terminal/terminal_query.h"
#include "display/terminal/terminfo.h"

namespace {

using display::QueryReply;
using display::TerminalDescription;

// Entries of Debian's ncurses-base and ncurses-term, read from the installed database.
TEST(Terminfo, ReadsWhatEachEntrySaysTheTerminalCanDo) {
  struct Case {
    const char* term;
    bool described;
    bool places_cursor;
    bool alternate_screen;
    bool hides_cursor;
    std::optional<int> colours;
  };
  const std::vector<Case> cases = {
      {nullptr, false, false, false, false, 0},  // TERM unset: nothing is known to work
      {"", false, false, false, false, 0},
      {"dumb", true, false, false, false, 0},
      {"vt52", true, false, false, false, 0},  // moves the cursor with ESC Y, not ANSI's
      {"vt100", true, true, false, false, 0},
      {"vt220", true, true, false, true, 0},
      {"linux", true, true, false, true, 8},
      {"xterm", true, true, true, true, 8},
      {"xterm-256color", true, true, true, true, 256},
      {"xterm-direct", true, true, true, true, 1 << 24},
      {"mlterm", true, true, true, true, 8},
      // An entry the database lacks: the terminal is taken as chafa's database takes its name.
      {"lorimex-no-such-terminal", false, true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = c.term != nullptr ? c.term : "(unset)";
    const TerminalDescription d = display::describe_terminal(c.term);
    EXPECT_EQ(d.described, c.described) << what;
    EXPECT_EQ(d.places_cursor, c.places_cursor) << what;
    EXPECT_EQ(d.alternate_screen, c.alternate_screen) << what;
    EXPECT_EQ(d.hides_cursor, c.hides_cursor) << what;
    EXPECT_EQ(d.colours, c.colours) << what;
  }
}

TEST(Terminfo, DeclinesATerminalThatCannotPlaceTheCursorAndSaysHowTheScreenIsKept) {
  unsetenv("LORIMEX_SNAPSHOT");
  const std::string dumb = display::terminal_unusable("dumb", display::describe_terminal("dumb"));
  EXPECT_EQ(dumb,
            "TERM=dumb cannot place the cursor; LORIMEX_SNAPSHOT=FILE keeps the screen as a "
            "picture");
  EXPECT_EQ(display::terminal_unusable(nullptr, display::describe_terminal(nullptr)),
            "TERM is not set; LORIMEX_SNAPSHOT=FILE keeps the screen as a picture");
  EXPECT_EQ(display::terminal_unusable("vt52", display::describe_terminal("vt52")),
            "TERM=vt52 cannot place the cursor; LORIMEX_SNAPSHOT=FILE keeps the screen as a "
            "picture");
  setenv("LORIMEX_SNAPSHOT", "screen.png", 1);
  EXPECT_EQ(display::terminal_unusable("dumb", display::describe_terminal("dumb")),
            "TERM=dumb cannot place the cursor; the snapshot keeps the screen");
  unsetenv("LORIMEX_SNAPSHOT");
  for (const char* term : {"vt100", "linux", "xterm-256color", "lorimex-no-such-terminal"}) {
    EXPECT_EQ(display::terminal_unusable(term, display::describe_terminal(term)), "") << term;
  }
}

TEST(Terminfo, SymbolColoursHeldToTheEntrysCountWhereItCounted) {
  constexpr auto truecolor = CHAFA_CANVAS_MODE_TRUECOLOR;
  constexpr auto fixed_240 = CHAFA_CANVAS_MODE_INDEXED_240;
  constexpr auto sixteen = CHAFA_CANVAS_MODE_INDEXED_16;
  struct Case {
    const char* what;
    ChafaCanvasMode chosen;  // chafa's database and COLORTERM
    std::optional<int> colours;
    const char* colorterm;
    ChafaCanvasMode mode;
  };
  const std::vector<Case> cases = {
      {"not described: chafa's word", truecolor, std::nullopt, nullptr, truecolor},
      {"no colour", sixteen, 0, nullptr, CHAFA_CANVAS_MODE_FGBG},
      {"no colour, whatever COLORTERM says", truecolor, 0, "truecolor", CHAFA_CANVAS_MODE_FGBG},
      {"two colours are no colour", sixteen, 2, nullptr, CHAFA_CANVAS_MODE_FGBG},
      {"ANSI's eight: chafa's sixteen for the Linux console", sixteen, 8, nullptr, sixteen},
      {"ANSI's eight: chafa's 240 for plain xterm", fixed_240, 8, nullptr, fixed_240},
      {"ANSI's eight, and COLORTERM says direct", truecolor, 8, "24bit", truecolor},
      {"ANSI's eight, direct by name alone", truecolor, 8, nullptr, truecolor},
      {"sixteen", fixed_240, 16, nullptr, sixteen},
      {"88", fixed_240, 88, nullptr, sixteen},
      {"88, direct by name alone", truecolor, 88, nullptr, sixteen},
      {"256", fixed_240, 256, nullptr, fixed_240},
      {"256, sixteen by name", sixteen, 256, nullptr, sixteen},
      {"256, direct by name", truecolor, 256, nullptr, truecolor},
      {"a direct entry", truecolor, 1 << 24, nullptr, truecolor},
  };
  for (const Case& c : cases) {
    TerminalDescription description;
    description.described = c.colours.has_value();
    description.colours = c.colours;
    EXPECT_EQ(display::canvas_mode_within(c.chosen, description, c.colorterm), c.mode) << c.what;
  }
}

// A terminal without colour gets symbols, not asked what it draws, unless the setting names a
// protocol: the person's word outweighs the entry, as it outweighs the multiplexer.
TEST(Terminfo, WithoutColourSymbolsUnlessTheSettingAsks) {
  QueryReply kitty_reply;
  kitty_reply.answered = true;
  kitty_reply.kitty = true;
  for (const auto from_environment :
       {std::optional<display::PixelMode>(), std::optional(display::PixelMode::kitty),
        std::optional(display::PixelMode::sixels)}) {
    for (const QueryReply* reply : std::array<const QueryReply*, 2>{nullptr, &kitty_reply}) {
      const display::PixelModeClues clues{"", false, from_environment, reply, true};
      EXPECT_FALSE(display::pixel_mode_needs_query(clues));
      EXPECT_EQ(display::choose_pixel_mode(clues), display::PixelMode::symbols);
    }
  }
  const display::PixelModeClues asked{"sixels", false, std::nullopt, nullptr, true};
  EXPECT_EQ(display::choose_pixel_mode(asked), display::PixelMode::sixels);
}

// chafa's canvas without colour prints symbols alone: not one escape, on a terminal whose name
// has 256 colours in chafa's database, for a picture of many colours.
TEST(Terminfo, SymbolsWithoutColourWriteNoEscape) {
  platform::Screen screen;
  screen.width = 16;
  screen.height = 4;
  for (std::uint8_t y = 0; y < 4; ++y) {
    for (std::uint8_t x = 0; x < 16; ++x) screen.pixels.push_back(static_cast<std::uint8_t>(x * y));
  }
  for (std::uint8_t i = 0; i < 64; ++i) {
    screen.dac[i] = {i, static_cast<std::uint8_t>(63 - i), static_cast<std::uint8_t>(i / 2)};
  }
  const char* term = std::getenv("TERM");
  const std::string saved_term = term != nullptr ? term : "";
  setenv("TERM", "xterm-256color", 1);
  const display::TermInfo info = display::detected_term_info();
  if (term != nullptr) {
    setenv("TERM", saved_term.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  const std::string rows = display::symbol_rows(screen, {8, 2}, CHAFA_CANVAS_MODE_FGBG, info.get());
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(rows.find('\x1b'), std::string::npos) << rows;
  const std::string coloured =
      display::symbol_rows(screen, {8, 2}, CHAFA_CANVAS_MODE_INDEXED_8, info.get());
  EXPECT_NE(coloured.find('\x1b'), std::string::npos) << "the same picture in colour has escapes";
}

}  // namespace
