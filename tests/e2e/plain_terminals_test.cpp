// The viewer on a terminal of its own that answers no query, under each TERM a person may have:
// the bytes that reach the terminal hold only what that terminal's terminfo entry says it can do
// (no colour where it has none, no alternate screen where it has none, nothing of the terminal
// display where it cannot place the cursor), and the terminal's modes are as they were after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

// What the entry says, as Debian's ncurses-base, ncurses-term, kitty-terminfo and foot-terminfo
// give it; checked against infocmp below, so that the table cannot drift from the database.
struct Entry {
  const char* term;
  int colours;            // colors, 0 when none
  bool places_cursor;     // cup
  bool alternate_screen;  // smcup
  bool hides_cursor;      // civis
};

constexpr Entry entries[] = {
    {"dumb", 0, false, false, false},
    {"vt100", 0, true, false, false},
    {"vt220", 0, true, false, true},
    {"linux", 8, true, false, true},
    {"xterm", 8, true, true, true},
    {"xterm-256color", 256, true, true, true},
    {"screen-256color", 256, true, true, true},
    {"tmux-256color", 256, true, true, true},
    {"xterm-kitty", 256, true, true, true},
    {"foot", 256, true, true, true},
    {"mlterm", 8, true, true, true},
};

// One escape sequence: its introducer (the byte after ESC) and, for a control sequence, its
// parameters and final byte.
struct Escape {
  char kind;
  std::string parameters;
  char final_byte = 0;
};

std::vector<Escape> escapes_in(std::string_view bytes) {
  std::vector<Escape> found;
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    if (at + 1 == bytes.size()) {
      found.push_back({'\0', "", 0});
      break;
    }
    Escape escape{bytes[at + 1], "", 0};
    if (escape.kind == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3f) ++end;
      escape.parameters = std::string(bytes.substr(at + 2, end - at - 2));
      escape.final_byte = end < bytes.size() ? bytes[end] : '\0';
    }
    found.push_back(std::move(escape));
  }
  return found;
}

std::vector<int> numbers_in(std::string_view parameters) {
  std::vector<int> numbers;
  while (true) {
    const std::size_t end = parameters.find_first_of(";:");
    const std::string_view item = parameters.substr(0, end);
    numbers.push_back(item.empty() ? 0 : std::stoi(std::string(item)));
    if (end == std::string_view::npos) break;
    parameters.remove_prefix(end + 1);
  }
  return numbers;
}

// The colours that a set of graphic rendition parameters needs the terminal to have: the highest
// colour index it names plus one, 2^24 for a colour given as red, green and blue, 0 for none.
// The default colours (39, 49) count as colour, which a terminal without it does not know.
int colours_needed(std::string_view parameters) {
  const std::vector<int> numbers = numbers_in(parameters);
  int needed = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int n = numbers[i];
    if ((n >= 30 && n <= 37) || (n >= 40 && n <= 47)) needed = std::max(needed, n % 10 + 1);
    if (n == 39 || n == 49) needed = std::max(needed, 1);
    if ((n >= 90 && n <= 97) || (n >= 100 && n <= 107)) needed = std::max(needed, n % 10 + 9);
    if ((n == 38 || n == 48) && i + 1 < numbers.size()) {
      if (numbers[i + 1] == 5 && i + 2 < numbers.size()) {
        needed = std::max(needed, numbers[i + 2] + 1);
        i += 2;
      } else if (numbers[i + 1] == 2) {
        needed = 1 << 24;
        i += 4;
      }
    }
  }
  return needed;
}

bool has(std::string_view bytes, std::string_view wanted) {
  return bytes.find(wanted) != std::string_view::npos;
}

// The entry as infocmp, a reader apart from the program's, prints it.
void expect_entry_installed(const Entry& entry) {
  ProgramOptions options;
  options.program = "/usr/bin/infocmp";
  options.arguments = {"-1", entry.term};
  const ProgramRun r = run_program(options);
  ASSERT_EQ(r.status, 0) << entry.term << " is not in the terminfo database: " << r.err;
  const std::string colours = entry.colours == 0 ? ""
                              : entry.colours == 256
                                  ? "colors#0x100,"
                                  : "colors#" + std::to_string(entry.colours) + ",";
  EXPECT_EQ(has(r.out, "\tcolors#"), entry.colours != 0) << entry.term;
  if (entry.colours != 0) {
    EXPECT_TRUE(has(r.out, "\t" + colours + "\n")) << entry.term;
  }
  EXPECT_EQ(has(r.out, "\tcup="), entry.places_cursor) << entry.term;
  EXPECT_EQ(has(r.out, "\tsmcup="), entry.alternate_screen) << entry.term;
  EXPECT_EQ(has(r.out, "\tcivis="), entry.hides_cursor) << entry.term;
}

// The comparison of the modes sees a program that leaves its terminal raw, and none that leaves
// it as it was.
TEST(PlainTerminals, TheModesAfterTheRunAreComparedWithThoseBefore) {
  ProgramOptions options;
  options.program = "/bin/stty";
  options.terminal = true;
  options.watch_terminal_modes = true;
  options.arguments = {"raw", "-echo"};
  const ProgramRun raw = run_program(options);
  ASSERT_EQ(raw.status, 0) << raw.out;
  EXPECT_TRUE(has(raw.terminal_modes_changed, "c_lflag")) << raw.terminal_modes_changed;
  options.arguments = {};  // only prints the modes
  const ProgramRun shown = run_program(options);
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(shown.terminal_modes_changed, "");
}

TEST(PlainTerminals, WriteOnlyWhatTheTerminalsEntryAllowsAndGiveTheModesBack) {
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.term);
    expect_entry_installed(entry);

    ProgramOptions options;
    options.arguments = {std::string(LORIMEX_SOURCE_DIR) + "/samples/photo-320x200.gif"};
    options.terminal = true;
    options.watch_terminal_modes = true;
    options.input = "0\n";
    options.hold_input = std::chrono::milliseconds(500);
    options.late_input = "k";
    options.timeout = std::chrono::seconds(30);
    options.environment = {{"TERM", entry.term}};
    const ProgramRun r = run_lorimex(options);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.ended_before_late_input) << "the key wait did not wait";
    EXPECT_EQ(r.terminal_modes_changed, "") << "modes left changed";

    // The dialogue is on the terminal before any of the display's bytes.
    const std::size_t prompt = r.out.find("4) 1024x768x256");
    ASSERT_NE(prompt, std::string::npos) << r.out;
    const std::string_view shown = std::string_view(r.out).substr(prompt);
    const std::vector<Escape> escapes = escapes_in(shown);

    if (!entry.places_cursor) {
      EXPECT_TRUE(escapes.empty()) << shown;
      EXPECT_TRUE(has(shown, "lorimex: no terminal display (TERM=" + std::string(entry.term) +
                                 " cannot place the cursor; LORIMEX_SNAPSHOT=FILE keeps the "
                                 "screen as a picture); using none\r\n"))
          << shown;
      continue;
    }
    EXPECT_FALSE(has(shown, "no terminal display")) << shown;
    ASSERT_FALSE(escapes.empty()) << "the terminal display drew nothing";

    int colours_used = 0;
    for (const Escape& escape : escapes) {
      if (entry.colours == 0) {
        // Not even the question of what the terminal draws, whose strings it would print.
        EXPECT_EQ(escape.kind, '[') << "ESC " << escape.kind;
      }
      if (escape.kind == '[' && escape.final_byte == 'm') {
        colours_used = std::max(colours_used, colours_needed(escape.parameters));
      }
    }
    if (entry.colours < 256 && entry.colours != 8) {
      EXPECT_LE(colours_used, entry.colours);
    } else {
      // An entry of ANSI's eight leaves the count to chafa's database, which knows plain xterm
      // and the Linux console by name to show more.
      // 256 colours by index, or direct colour where chafa's database knows the terminal by its
      // name to have it: no entry of this kind can say so.
      EXPECT_TRUE(colours_used <= 256 || colours_used == 1 << 24) << colours_used;
    }

    EXPECT_EQ(has(shown, "\x1b[?1049h"), entry.alternate_screen);
    EXPECT_EQ(has(shown, "\x1b[?1049l"), entry.alternate_screen);
    EXPECT_EQ(has(shown, "\x1b[?25l"), entry.hides_cursor);
    EXPECT_EQ(has(shown, "\x1b[?25h"), entry.hides_cursor);
    if (!entry.alternate_screen) {
      // The picture was on the normal screen: after the key it is cleared with the cursor at
      // the top left, and nothing of it is drawn again.
      const std::size_t cleared = shown.rfind("\x1b[H\x1b[2J");
      ASSERT_NE(cleared, std::string_view::npos) << "the screen is not cleared after the key";
      const std::string_view after = shown.substr(cleared + 7);
      EXPECT_EQ(after.find('\x1b'), std::string_view::npos) << after;
      EXPECT_EQ(after.find("\xe2\x96"), std::string_view::npos) << "blocks after the clear";
    }
  }
}

// A terminal that cannot place the cursor is declined with one line, under `auto` as when asked for
// by name, and the run goes on as with no display: the key wait takes the next key typed, and the
// snapshot is written.
TEST(PlainTerminals, ATerminalThatCannotPlaceTheCursorIsDeclinedWithOneLine) {
  const ScratchDir scratch("lorimex-plain");
  const std::filesystem::path snapshot = scratch.path() / "screen.png";
  struct Case {
    std::map<std::string, std::string> env;
    std::string line;
  };
  const std::string kept = "LORIMEX_SNAPSHOT=FILE keeps the screen as a picture";
  const std::vector<Case> cases = {
      {{{"TERM", "dumb"}}, "TERM=dumb cannot place the cursor; " + kept},
      {{{"TERM", "dumb"}, {"LORIMEX_DISPLAY", "terminal"}},
       "TERM=dumb cannot place the cursor; " + kept},
      {{{"TERM", ""}}, "TERM is not set; " + kept},
      {{{"TERM", "vt52"}, {"LORIMEX_DISPLAY", "terminal"}},
       "TERM=vt52 cannot place the cursor; " + kept},
      {{{"TERM", "dumb"}, {"LORIMEX_SNAPSHOT", snapshot.string()}},
       "TERM=dumb cannot place the cursor; the snapshot keeps the screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(snapshot);
    ProgramOptions options;
    options.arguments = {std::string(LORIMEX_SOURCE_DIR) + "/samples/photo-320x200.gif"};
    options.terminal = true;
    options.input = "0\n";
    options.hold_input = std::chrono::milliseconds(300);
    options.late_input = "k";
    options.environment = c.env;
    const ProgramRun r = run_lorimex(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.ended_before_late_input) << "the key wait did not wait";
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    const std::string said = "lorimex: no terminal display (" + c.line + "); using none\r\n";
    ASSERT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said), r.out.rfind("lorimex: ")) << "one line only: " << r.out;
    EXPECT_EQ(std::filesystem::exists(snapshot), c.env.count("LORIMEX_SNAPSHOT") == 1);
  }
}

}  // namespace
