// The pure pieces of the terminal display: reading the terminal's answer to the query, choosing
// the pixel mode, the console text kept over the picture, and the image sequences.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/terminal/iterm2.h"
#include "display/terminal/kitty.h"
#include "display/terminal/pixel_images.h"
#include "display/terminal/symbols.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_display.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"
#include "display/terminal/terminal_text.h"
#include "platform/terminal.h"

namespace {

using display::PixelMode;
using display::QueryReply;

constexpr std::string_view kitty_ok = "\x1b_Gi=31;OK\x1b\\";
constexpr std::string_view kitty_refused = "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\";

TEST(QueryReply, TellsKittySixelsAndTheKeysTypedMeanwhile) {
  struct Case {
    const char* what;
    std::string bytes;
    bool answered;
    bool kitty;
    bool sixels;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"kitty, then its attributes", std::string(kitty_ok) + "\x1b[?62;22c", true, true, false, ""},
      {"xterm with sixels", "\x1b[?63;1;2;4;6;9;15;22c", true, false, true, ""},
      {"a VT100 without sixels", "\x1b[?1;2c", true, false, false, ""},
      {"sixels as the only attribute", "\x1b[?4c", true, false, true, ""},
      {"14 is not 4", "\x1b[?62;14;44c", true, false, false, ""},
      {"the graphics query refused", std::string(kitty_refused) + "\x1b[?62c", true, false, false,
       ""},
      {"an answer to another image id", "\x1b_Gi=7;OK\x1b\\\x1b[?62c", true, false, false, ""},
      {"keys before and after", "ab\x1b[?62;4cz", true, false, true, "abz"},
      {"an arrow key is a key, not an answer", "\x1b[A\x1b[?62c", true, false, false, "\x1b[A"},
      {"Esc alone then the answer", "\x1bq\x1b[?62c", true, false, false, "\x1bq"},
      {"nothing yet", "", false, false, false, ""},
      {"cut off inside the attributes", "\x1b[?62;", false, false, false, ""},
      {"cut off inside kitty's answer", "\x1b_Gi=31;O", false, false, false, ""},
      {"cut off after an escape", "x\x1b", false, false, false, "x"},
  };
  for (const Case& c : cases) {
    const QueryReply reply = display::parse_query_reply(c.bytes);
    EXPECT_EQ(reply.answered, c.answered) << c.what;
    EXPECT_EQ(reply.kitty, c.kitty) << c.what;
    EXPECT_EQ(reply.sixels, c.sixels) << c.what;
    EXPECT_EQ(reply.keys, c.keys) << c.what;
    EXPECT_EQ(display::scan_query_reply(c.bytes).whole, c.answered) << c.what;
  }
}

TEST(QueryReply, ReadsTheLargestSixelImageTheTerminalKeeps) {
  struct Case {
    const char* what;
    std::string bytes;
    display::Extent limit;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"xterm's default", "\x1b[?2;0;1000;1000S\x1b[?63;4c", {1000, 1000}, ""},
      {"a wide limit", "\x1b[?2;0;4096;2160S\x1b[?62;4c", {4096, 2160}, ""},
      {"refused (status 3)", "\x1b[?2;3;0;0S\x1b[?62;4c", {}, ""},
      {"the colour registers, not the size", "\x1b[?1;0;256S\x1b[?62;4c", {}, ""},
      {"a size of nothing", "\x1b[?2;0;0;800S\x1b[?62c", {}, ""},
      {"too few numbers", "\x1b[?2;0;800S\x1b[?62c", {}, ""},
      {"a number too long to be a screen", "\x1b[?2;0;12345678;800S\x1b[?62c", {}, ""},
      {"not asked: silence", "\x1b[?62;4c", {}, ""},
      {"after kitty's answer, keys around",
       std::string("a") + std::string(kitty_ok) + "\x1b[?2;0;1920;1080Sb\x1b[?62c",
       {1920, 1080},
       "ab"},
  };
  for (const Case& c : cases) {
    const QueryReply reply = display::parse_query_reply(c.bytes);
    EXPECT_TRUE(reply.answered) << c.what;
    EXPECT_EQ(reply.sixel_limit, c.limit) << c.what;
    EXPECT_EQ(reply.keys, c.keys) << c.what;
  }
  // The limit is asked in the one query, before the attributes that end the answer.
  const std::string_view query = display::terminal_query;
  EXPECT_LT(query.find("\x1b[?2;1S"), query.find("\x1b[c"));
  EXPECT_TRUE(display::sixel_limit_query.ends_with("\x1b[c"));
}

// Real terminals' answers to the query, as they were read back from them.
constexpr std::string_view kitty_answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62;c";
constexpr std::string_view konsole_answer =
    "\x1b_Gi=31;OK\x1b\\\x1b[?2;0;16384;16384S\x1b[?62;1;4c";
constexpr std::string_view mlterm_answer = "\x1b[?1;3;0S\x1b[?63;1;2;3;4;6;7;15;18;22;29c";

struct Gathered {
  std::string answer;
  std::string after;
  bool wants_more;
  std::string taken;  // every byte of the reads taken
};

// Hands `reads` to a gatherer as the reader does: the next only while it wants more.
Gathered gather(const std::vector<std::string_view>& reads) {
  display::AnswerGatherer gatherer(display::scan_query_reply);
  std::string taken;
  for (const std::string_view read : reads) {
    if (!gatherer.wants_more()) break;
    gatherer.take(read);
    taken.append(read);
  }
  return {gatherer.answer(), gatherer.after(), gatherer.wants_more(), taken};
}

// The answer ends at its own last byte whichever read brought it: split in two at every point, and
// byte by byte, the same bytes give the same answer and reply; the bytes after it in the read that
// ended it are kept as keys.
TEST(AnswerGatherer, TheSameAnswerWhereverTheReadsSplitIt) {
  const std::string overlong_string = "\x1b_G" + std::string(300, 'x') + "\x1b\\";
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;  // what the gatherer keeps as the answer
    bool whole;
  };
  const std::vector<Case> cases = {
      {"kitty, keys typed after", std::string(kitty_answer) + "q\x1b[B", std::string(kitty_answer),
       true},
      {"Konsole, with its sixel limit", std::string(konsole_answer), std::string(konsole_answer),
       true},
      {"mlterm, the wrong item told", std::string(mlterm_answer) + "zz", std::string(mlterm_answer),
       true},
      {"an arrow key before, a second answer after", "\x1b[A\x1b[?1;2c\x1b[?62;4c",
       "\x1b[A\x1b[?1;2c", true},
      // The attributes inside a string too long to be kitty's answer are no answer: the answer is
      // the ones after it.
      {"attributes inside an overlong string",
       "\x1b_G" + std::string(100, 'x') + "\x1b[?62;4c" + std::string(200, 'y') + "\x1b[?1;2cq",
       "\x1b_G" + std::string(100, 'x') + "\x1b[?62;4c" + std::string(200, 'y') + "\x1b[?1;2c",
       true},
      {"an overlong string, then the answer", overlong_string + "\x1b[?63;4c",
       overlong_string + "\x1b[?63;4c", true},
      {"a control sequence too long to be an answer",
       "\x1b[?" + std::string(300, '6') + "c\x1b[?62c",
       "\x1b[?" + std::string(300, '6') + "c\x1b[?62c", true},
      {"cut off inside the attributes", "k\x1b[?62;", "k\x1b[?62;", false},
      {"kitty's answer that never ends", "\x1b_Gi=31;OK\x1b[?62c", "\x1b_Gi=31;OK\x1b[?62c", false},
  };
  for (const Case& c : cases) {
    const QueryReply expected = display::parse_query_reply(c.answer);
    ASSERT_EQ(expected.answered, c.whole) << c.what;
    const std::string_view bytes = c.bytes;
    std::vector<std::vector<std::string_view>> splits;
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
      splits.push_back({bytes.substr(0, at), bytes.substr(at)});
    }
    splits.emplace_back();
    for (std::size_t at = 0; at < bytes.size(); ++at) splits.back().push_back(bytes.substr(at, 1));
    for (std::size_t split = 0; split < splits.size(); ++split) {
      const Gathered got = gather(splits[split]);
      const std::string where = std::string(c.what) + ", split " + std::to_string(split);
      EXPECT_EQ(got.answer, c.answer) << where;
      EXPECT_EQ(got.wants_more, !c.whole) << where;
      EXPECT_EQ(got.answer + got.after, got.taken) << where;
      const QueryReply reply = display::query_reply_of(got.answer, got.after);
      EXPECT_EQ(reply.answered, expected.answered) << where;
      EXPECT_EQ(reply.kitty, expected.kitty) << where;
      EXPECT_EQ(reply.sixels, expected.sixels) << where;
      EXPECT_EQ(reply.sixel_limit, expected.sixel_limit) << where;
      EXPECT_EQ(reply.keys, expected.keys + got.after) << where;
    }
  }
  EXPECT_EQ(display::parse_query_reply(konsole_answer).sixel_limit,
            (display::Extent{16384, 16384}));
  EXPECT_TRUE(display::parse_query_reply(konsole_answer).kitty);
  EXPECT_EQ(display::parse_query_reply(mlterm_answer).sixel_limit, display::Extent{});
}

// What the terminal does once it has sent its pieces.
enum class ThenTheTerminal {
  waits,     // sends nothing more until the reader hangs up
  trickles,  // sends a byte every 2 ms until the reader hangs up
  hangs_up,  // ends its output
};

// The far end of a socket pair, written by a thread of its own as a terminal would answer.
class FakeTerminal {
 public:
  // Sends `pieces`, waiting `pause_ms` before each; then does what `then` says.
  FakeTerminal(std::vector<std::string> pieces, int pause_ms, ThenTheTerminal then) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    reader_ = ends[0];
    writer_ = ends[1];
    thread_ = std::thread([this, pieces = std::move(pieces), pause_ms, then] {
      for (const std::string& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        if (!send_all(piece)) return;
      }
      if (then == ThenTheTerminal::hangs_up) {
        ::shutdown(writer_, SHUT_WR);
        return;
      }
      // At most 20 s: a reader that never hangs up fails the test rather than hanging it.
      for (int i = 0; i < 10000; ++i) {
        if (then == ThenTheTerminal::trickles ? !send_all("x") : hung_up(2)) return;
        if (then == ThenTheTerminal::trickles) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
  }
  ~FakeTerminal() {
    if (reader_ >= 0) ::close(reader_);
    if (thread_.joinable()) thread_.join();
    if (writer_ >= 0) ::close(writer_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  int reader() const { return reader_; }

 private:
  bool send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(writer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool hung_up(int wait_ms) const {
    pollfd watched{writer_, POLLIN, 0};
    return ::poll(&watched, 1, wait_ms) > 0;
  }

  int reader_ = -1;
  int writer_ = -1;
  std::thread thread_;
};

// The reader's poll and read loop over a terminal that answers at once, slowly, never, or without
// end: it stops as soon as the answer is whole, at the limit, at the end of the input, or at the
// deadline, and never later.
TEST(ReadAnswer, StopsAtTheAnswerTheLimitTheEndOrTheDeadline) {
  // Bytes of every value but the escape, which no answer can be made of.
  std::string noise_piece(64 * 1024, '\0');
  for (std::size_t i = 0; i < noise_piece.size(); ++i) {
    noise_piece[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    if (noise_piece[i] == '\x1b') noise_piece[i] = 'c';
  }
  using Then = ThenTheTerminal;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    int pause_ms;
    Then then;
    int timeout_ms;
    std::optional<std::string> answer;  // none: as many bytes as came by the deadline
    bool whole;
    int at_least_ms;  // the reader waited this long at least
    int at_most_ms;
  };
  const std::vector<Case> cases = {
      {"Konsole's answer in three reads",
       {std::string(konsole_answer.substr(0, 5)), std::string(konsole_answer.substr(5, 20)),
        std::string(konsole_answer.substr(25)) + "q"},
       30,
       Then::waits,
       5000,
       std::string(konsole_answer),
       true,
       0,
       2000},
      {"silence", {}, 0, Then::waits, 200, "", false, 190, 2000},
      {"the terminal hangs up cut off",
       {"\x1b[?6"},
       0,
       Then::hangs_up,
       5000,
       "\x1b[?6",
       false,
       0,
       2000},
      {"a byte every 2 ms, without end",
       {},
       0,
       Then::trickles,
       300,
       std::nullopt,
       false,
       290,
       3000},
      {"10 MB of noise", std::vector<std::string>(160, noise_piece), 0, Then::hangs_up, 10000,
       noise_piece.substr(0, display::answer_limit), false, 0, 5000},
  };
  for (const Case& c : cases) {
    std::optional<FakeTerminal> terminal;
    terminal.emplace(c.pieces, c.pause_ms, c.then);
    ASSERT_GE(terminal->reader(), 0);
    const auto start = std::chrono::steady_clock::now();
    const display::AnswerGatherer got =
        display::read_answer(terminal->reader(), c.timeout_ms, display::scan_query_reply);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    terminal.reset();
    if (c.answer) {
      EXPECT_EQ(got.answer(), *c.answer) << c.what;
    } else {
      EXPECT_EQ(got.answer().find_first_not_of('x'), std::string::npos) << c.what;
    }
    EXPECT_EQ(got.wants_more(), !c.whole && got.answer().size() < display::answer_limit) << c.what;
    EXPECT_GE(took, c.at_least_ms) << c.what;
    EXPECT_LE(took, c.at_most_ms) << c.what;
  }
  EXPECT_EQ(display::read_answer(-1, 1000, display::scan_query_reply).answer(), "");
}

TEST(PixelModeChoice, SettingThenMultiplexerThenEnvironmentThenTheTerminalsWord) {
  QueryReply sixel_reply;
  sixel_reply.answered = true;
  sixel_reply.sixels = true;
  QueryReply plain_reply;
  plain_reply.answered = true;
  QueryReply kitty_reply;
  kitty_reply.answered = true;
  kitty_reply.kitty = true;
  const QueryReply silence;
  struct Case {
    const char* what;
    display::PixelModeClues clues;
    bool needs_query;
    PixelMode mode;
  };
  const std::vector<Case> cases = {
      {"nothing known", {"", false, std::nullopt, nullptr}, true, PixelMode::symbols},
      {"the setting wins over all",
       {"sixels", true, PixelMode::kitty, &kitty_reply},
       false,
       PixelMode::sixels},
      {"the setting may ask for symbols",
       {"symbols", false, PixelMode::kitty, nullptr},
       false,
       PixelMode::symbols},
      {"inside tmux, symbols unless asked",
       {"", true, PixelMode::sixels, nullptr},
       false,
       PixelMode::symbols},
      {"inside tmux, asked for kitty",
       {"kitty", true, std::nullopt, nullptr},
       false,
       PixelMode::kitty},
      {"kitty by its name", {"", false, PixelMode::kitty, nullptr}, false, PixelMode::kitty},
      {"iTerm2 by its name", {"", false, PixelMode::iterm2, nullptr}, false, PixelMode::iterm2},
      {"the terminal answers kitty",
       {"", false, std::nullopt, &kitty_reply},
       true,
       PixelMode::kitty},
      {"the terminal lists sixels",
       {"", false, std::nullopt, &sixel_reply},
       true,
       PixelMode::sixels},
      {"named for sixels but says it has none",
       {"", false, PixelMode::sixels, &plain_reply},
       true,
       PixelMode::symbols},
      {"named for sixels and silent",
       {"", false, PixelMode::sixels, &silence},
       true,
       PixelMode::sixels},
      {"not asked, named for sixels",
       {"", false, PixelMode::sixels, nullptr},
       true,
       PixelMode::sixels},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display::pixel_mode_needs_query(c.clues), c.needs_query) << c.what;
    EXPECT_EQ(display::choose_pixel_mode(c.clues), c.mode) << c.what;
  }
}

// Inside tmux or screen the mode is one decision: symbols unless LORIMEX_TERMINAL asks, and the
// terminal is not asked, since what the multiplexer answers (tmux 3.5 lists sixels in its device
// attributes) says nothing of what reaches the terminal outside.
TEST(PixelModeChoice, InsideTmuxOrScreenSymbolsUnlessTheSettingAsks) {
  struct Case {
    const char* tmux;
    const char* sty;
    const char* term;
    bool inside;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "xterm-256color", false},
      {"default,4242,0", nullptr, "xterm-256color", true},
      {"", nullptr, "xterm-256color", false},  // empty counts as unset
      {nullptr, "123.pts-0.host", "xterm", true},
      {nullptr, "", "xterm", false},
      {nullptr, nullptr, "tmux-256color", true},
      {nullptr, nullptr, "screen", true},
      {nullptr, nullptr, "screen.xterm-256color", true},
      {nullptr, nullptr, "xterm-screen", false},
      {nullptr, nullptr, "", false},
  };
  QueryReply tmux_reply;  // what tmux 3.5 answers: no graphics query, sixels in DA1
  tmux_reply.answered = true;
  tmux_reply.sixels = true;
  QueryReply kitty_reply;
  kitty_reply.answered = true;
  kitty_reply.kitty = true;
  for (const Case& c : cases) {
    const std::string what = std::string("TMUX=") + (c.tmux ? c.tmux : "(unset)") +
                             " STY=" + (c.sty ? c.sty : "(unset)") +
                             " TERM=" + (c.term ? c.term : "(unset)");
    EXPECT_EQ(display::inside_multiplexer(c.tmux, c.sty, c.term), c.inside) << what;
    if (!c.inside) continue;
    const std::array<const QueryReply*, 3> replies = {nullptr, &tmux_reply, &kitty_reply};
    for (const QueryReply* reply : replies) {
      for (const auto from_environment :
           {std::optional<PixelMode>(), std::optional(PixelMode::kitty),
            std::optional(PixelMode::sixels)}) {
        const display::PixelModeClues clues{"", true, from_environment, reply};
        EXPECT_FALSE(display::pixel_mode_needs_query(clues)) << what;
        EXPECT_EQ(display::choose_pixel_mode(clues), PixelMode::symbols) << what;
      }
      const display::PixelModeClues asked{"sixels", true, std::nullopt, reply};
      EXPECT_EQ(display::choose_pixel_mode(asked), PixelMode::sixels) << what;
    }
  }
}

// Terminal entries with and without the colour sequences, as chafa's database holds them.
display::TermInfo term_info_with(bool colours_256, bool direct) {
  display::TermInfo info(chafa_term_info_new());
  chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_RESET_ATTRIBUTES, "\x1b[0m", nullptr);
  chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_INVERT_COLORS, "\x1b[7m", nullptr);
  if (colours_256) {
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_256, "\x1b[38;5;%1;48;5;%2m",
                            nullptr);
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FG_256, "\x1b[38;5;%1m", nullptr);
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_BG_256, "\x1b[48;5;%1m", nullptr);
  }
  if (direct) {
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT,
                            "\x1b[38;2;%1;%2;%3;48;2;%4;%5;%6m", nullptr);
  }
  return info;
}

TEST(SymbolColours, TruecolorWhereSaidElseTheFixed240) {
  const display::TermInfo plain = term_info_with(false, false);
  const display::TermInfo indexed = term_info_with(true, false);
  const display::TermInfo direct = term_info_with(true, true);
  EXPECT_EQ(display::symbol_colours(plain.get(), nullptr), CHAFA_CANVAS_MODE_INDEXED_16);
  EXPECT_EQ(display::symbol_colours(indexed.get(), nullptr), CHAFA_CANVAS_MODE_INDEXED_240);
  EXPECT_EQ(display::symbol_colours(indexed.get(), ""), CHAFA_CANVAS_MODE_INDEXED_240);
  EXPECT_EQ(display::symbol_colours(indexed.get(), "yes"), CHAFA_CANVAS_MODE_INDEXED_240);
  EXPECT_EQ(display::symbol_colours(indexed.get(), "truecolor"), CHAFA_CANVAS_MODE_TRUECOLOR);
  EXPECT_EQ(display::symbol_colours(plain.get(), "24bit"), CHAFA_CANVAS_MODE_TRUECOLOR);
  EXPECT_EQ(display::symbol_colours(direct.get(), nullptr), CHAFA_CANVAS_MODE_TRUECOLOR);
}

// The colour indices a person sees in chafa's rows: for each symbol printed, the background
// where the symbol is a space, the foreground where it is a full block, else both; swapped while
// the colours are inverted. -1 is the terminal's own colour.
std::vector<int> visible_indices(std::string_view rows) {
  std::vector<int> seen;
  int fg = -1;
  int bg = -1;
  bool inverted = false;
  std::size_t at = 0;
  while (at < rows.size()) {
    if (rows.compare(at, 2, "\x1b[") == 0) {
      const std::size_t end = rows.find('m', at);
      std::string_view params = rows.substr(at + 2, end - at - 2);
      std::vector<int> numbers;
      while (!params.empty()) {
        numbers.push_back(std::atoi(std::string(params.substr(0, params.find(';'))).c_str()));
        const std::size_t semicolon = params.find(';');
        params = semicolon == std::string_view::npos ? "" : params.substr(semicolon + 1);
      }
      if (numbers.empty()) numbers.push_back(0);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if ((numbers[i] == 38 || numbers[i] == 48) && i + 2 < numbers.size() &&
            numbers[i + 1] == 5) {
          (numbers[i] == 38 ? fg : bg) = numbers[i + 2];
          i += 2;
        } else if (numbers[i] == 0) {
          fg = bg = -1;
          inverted = false;
        } else if (numbers[i] == 7) {
          inverted = true;
        } else {
          seen.push_back(-100 - numbers[i]);  // any other colour attribute: not expected at all
        }
      }
      at = end + 1;
      continue;
    }
    std::size_t length = 1;
    while (at + length < rows.size() && (rows[at + length] & 0xC0) == 0x80) ++length;
    const std::string_view symbol = rows.substr(at, length);
    at += length;
    if (symbol == "\n") continue;
    const int shown_fg = inverted ? bg : fg;
    const int shown_bg = inverted ? fg : bg;
    if (symbol != "\xe2\x96\x88") seen.push_back(shown_bg);  // all but a full block show it
    if (symbol != " ") seen.push_back(shown_fg);
  }
  return seen;
}

// The 16 colours a theme redefines, exactly as xterm's defaults give them, in a picture drawn for
// a 256-colour terminal: each comes out as one of the fixed 240, never as 0..15. Most cells are
// split in two colours, so that both their foreground and background show; the first is a flat
// dusk blue, which chafa's 256-colour mode gives as the theme's blue, colour 4.
TEST(SymbolColours, TheThemesSixteenNeverReachTheTerminal) {
  platform::Screen screen;
  screen.width = 17;
  screen.height = 2;
  screen.pixels.push_back(16);
  for (std::uint8_t i = 0; i < 16; ++i) screen.pixels.push_back(i);
  screen.pixels.push_back(16);
  for (std::uint8_t i = 0; i < 16; ++i) screen.pixels.push_back(static_cast<std::uint8_t>(15 - i));
  const std::array<platform::DacEntry, 16> base = {{{0, 0, 0},
                                                    {51, 0, 0},
                                                    {0, 51, 0},
                                                    {51, 51, 0},
                                                    {0, 0, 59},
                                                    {51, 0, 51},
                                                    {0, 51, 51},
                                                    {57, 57, 57},
                                                    {31, 31, 31},
                                                    {63, 0, 0},
                                                    {0, 63, 0},
                                                    {63, 63, 0},
                                                    {23, 23, 63},
                                                    {63, 0, 63},
                                                    {0, 63, 63},
                                                    {63, 63, 63}}};
  std::copy(base.begin(), base.end(), screen.dac.begin());
  screen.dac[16] = {0, 0, 28};
  const display::TermInfo indexed = term_info_with(true, false);
  const std::string rows =
      display::symbol_rows(screen, {17, 1}, CHAFA_CANVAS_MODE_INDEXED_240, indexed.get());
  const std::vector<int> seen = visible_indices(rows);
  EXPECT_GE(seen.size(), 33u) << "every cell shows its colours";
  for (const int index : seen) EXPECT_GE(index, 16) << rows;
}

// What the terminal behind `master` has been sent so far.
std::string sent_to(int master) {
  std::string bytes;
  char chunk[256];
  pollfd watched{master, POLLIN, 0};
  while (::poll(&watched, 1, 100) > 0) {
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A pseudo-terminal of the test's own: its master, or -1, and the name of the end that a program
// takes as its terminal.
struct TestPty {
  int master = -1;
  std::string name;
};
TestPty open_test_pty() {
  TestPty pty;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return pty;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    ::close(master);
    return pty;
  }
  pty.master = master;
  pty.name = ptsname(master);
  return pty;
}

// Standard error and output on a terminal of the test's own: a line written while it is held
// reaches the terminal only once the hold ends, after what was written to standard output.
TEST(HeldStandardError, KeepsWhatIsWrittenUntilTheScreenIsBack) {
  const TestPty pty = open_test_pty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const int terminal = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_error = ::dup(STDERR_FILENO);
  ::dup2(terminal, STDOUT_FILENO);
  ::dup2(terminal, STDERR_FILENO);
  std::string while_held;
  {
    const display::HeldStandardError held;
    std::fputs("lorimex: a warning\n", stderr);
    std::fflush(stderr);
    (void)!::write(STDOUT_FILENO, "picture", 7);
    while_held = sent_to(master);
    (void)!::write(STDOUT_FILENO, "[left]", 6);
  }
  const std::string after = sent_to(master);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_error, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_error);
  ::close(terminal);
  ::close(master);
  EXPECT_EQ(while_held, "picture");
  EXPECT_EQ(after, "[left]lorimex: a warning\r\n");
}

// The same in a child that a signal ends while the screen is taken: its handler gives the screen
// back and then writes out what was kept, and the status is still the signal's.
TEST(HeldStandardError, WritesWhatWasKeptWhenASignalEndsTheProgram) {
  const TestPty pty = open_test_pty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const std::string& terminal_name = pty.name;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int terminal = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0 ||
        dup2(terminal, STDERR_FILENO) < 0) {
      _exit(100);
    }
    std::string why_not;
    if (!platform::terminal_take({platform::Keyboard::standard_input, "[taken]", "[given back]"},
                                 why_not)) {
      _exit(101);
    }
    const display::HeldStandardError held;
    std::fputs("lorimex: a warning\n", stderr);
    std::raise(SIGTERM);
    _exit(102);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string sent = sent_to(master);
  ::close(master);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(sent, "[taken][given back]lorimex: a warning\r\n");
}

// The terminal hung up while SIGHUP is ignored (nohup): the next write to it ends the program at
// once with status 1 and one line on standard error, not with the status of a run a key ended.
TEST(TerminalLost, AWriteToAHungUpTerminalEndsTheProgramWithStatusOne) {
  const TestPty pty = open_test_pty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const std::string& terminal_name = pty.name;
  std::array<int, 2> error_pipe{};
  ASSERT_EQ(::pipe(error_pipe.data()), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The far end is the parent's alone: its closing is the hang-up.
    ::close(master);
    ::close(error_pipe[0]);
    std::signal(SIGHUP, SIG_IGN);
    const int terminal = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0 ||
        dup2(error_pipe[1], STDERR_FILENO) < 0) {
      _exit(100);
    }
    std::string why_not;
    if (!platform::terminal_take({platform::Keyboard::standard_input, "[taken]", "[given back]"},
                                 why_not)) {
      _exit(101);
    }
    // A band after another, as a picture arriving is drawn, until the terminal is gone; at most
    // 10 s, so that a write that never fails fails the test rather than hanging it.
    for (int i = 0; i < 10000; ++i) {
      platform::terminal_write("band");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _exit(102);
  }
  ::close(error_pipe[1]);
  // Read until the first band is there; then the far end hangs up.
  std::string sent;
  pollfd watched{master, POLLIN, 0};
  while (sent.find("band") == std::string::npos && ::poll(&watched, 1, 5000) > 0) {
    std::array<char, 256> got{};
    const ssize_t n = ::read(master, got.data(), got.size());
    if (n <= 0) break;
    sent.append(got.data(), static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string said;
  std::array<char, 256> chunk{};
  for (ssize_t n = 0; (n = ::read(error_pipe[0], chunk.data(), chunk.size())) > 0;) {
    said.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(error_pipe[0]);
  EXPECT_EQ(sent.rfind("[taken]band", 0), 0u) << sent.substr(0, 40);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(said, "lorimex: the terminal was lost\n");
}

// A key ends a wait, and the keys typed after it, more than one read takes, are dropped with it:
// none is left on the terminal for the shell once the program has ended.
TEST(TerminalWait, TheKeyThatEndsAWaitDropsTheKeysTypedAfterIt) {
  const TestPty pty = open_test_pty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const int terminal = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int saved_in = ::dup(STDIN_FILENO);
  ASSERT_GE(::dup2(terminal, STDIN_FILENO), 0);
  std::string why_not;
  const bool taken = platform::terminal_take(platform::keyboard_only, why_not);
  const std::string keys(200, 'x');
  (void)!::write(master, keys.data(), keys.size());
  // Every key in the terminal's queue before the wait reads the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const platform::TerminalEvent event = platform::terminal_wait(1000);
  platform::terminal_give_back();
  // Counted as a program in raw mode would read them, lines or not.
  termios modes{};
  tcgetattr(terminal, &modes);
  modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
  tcsetattr(terminal, TCSANOW, &modes);
  int left = -1;
  ioctl(terminal, FIONREAD, &left);
  ::dup2(saved_in, STDIN_FILENO);
  ::close(saved_in);
  ::close(terminal);
  ::close(master);
  ASSERT_TRUE(taken) << why_not;
  EXPECT_EQ(event, platform::TerminalEvent::key);
  EXPECT_EQ(left, 0) << "keys left for the shell";
}

TEST(TextPage, KeepsWhatATeletypeWouldHaveLeftOnTheScreen) {
  display::TextPage page;
  display::type_text(page, "\n\nCould not find X.GIF\n", 24);
  EXPECT_EQ(page.lines, (std::vector<std::string>{"", "", "Could not find X.GIF", ""}));
  EXPECT_EQ(page.column, 0u);

  display::TextPage control;
  display::type_text(control, "abc\rX\tY\bZ\x07\x1b!", 24);
  EXPECT_EQ(control.lines, (std::vector<std::string>{"Xbc     Z!"}));
  EXPECT_EQ(control.column, 10u);

  display::TextPage scrolled;
  display::type_text(scrolled, "1\n2\n3\n4", 2);
  EXPECT_EQ(scrolled.lines, (std::vector<std::string>{"3", "4"}));
  display::type_text(scrolled, "\n", 0);  // a limit of 0 still keeps the cursor's line
  EXPECT_EQ(scrolled.lines, (std::vector<std::string>{""}));
}

TEST(TextPage, CountsColumnsInCharactersNotBytes) {
  display::TextPage page;
  display::type_text(page, "\xc3\xa9t\xc3\xa9", 24);  // 5 bytes, 3 characters
  EXPECT_EQ(page.column, 3u);
  display::type_text(page, "\tx", 24);  // the tab stop is counted in characters too
  EXPECT_EQ(page.lines.back(), "\xc3\xa9t\xc3\xa9     x");
  EXPECT_EQ(page.column, 9u);
  // A character written over another takes its whole place, whatever their lengths in bytes.
  display::type_text(page, "\rab\xc3\xbc", 24);
  EXPECT_EQ(page.lines.back(), "ab\xc3\xbc     x");
  EXPECT_EQ(page.column, 3u);
}

TEST(TextPage, ClipsLinesToTheWidthInCharactersNotBytes) {
  EXPECT_EQ(display::clip_to_width("abcdef", 3), "abc");
  EXPECT_EQ(display::clip_to_width("abc", 10), "abc");
  EXPECT_EQ(display::clip_to_width("abc", 0), "");
  EXPECT_EQ(display::clip_to_width("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(display::clip_to_width("\xe2\x96\x80\xe2\x96\x84", 1), "\xe2\x96\x80");
}

TEST(TerminalImages, Base64OfEveryTailLength) {
  auto encode = [](std::string_view text) {
    return display::base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  const std::uint8_t high[] = {0xff, 0xfe, 0x00};
  EXPECT_EQ(display::base64(high), "//4A");
}

TEST(TerminalImages, KittyPayloadGoesInChunksOfAtMost4096) {
  std::vector<std::uint8_t> png(5000);
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 7);
  const std::string sequence = display::kitty_image(png, 0);
  std::vector<std::string_view> chunks;
  std::string_view rest = sequence;
  while (!rest.empty()) {
    ASSERT_TRUE(rest.starts_with("\x1b_G")) << chunks.size();
    const std::size_t end = rest.find("\x1b\\");
    ASSERT_NE(end, std::string_view::npos);
    chunks.push_back(rest.substr(3, end - 3));
    rest.remove_prefix(end + 2);
  }
  ASSERT_EQ(chunks.size(), 2u);  // 6668 base64 characters
  EXPECT_TRUE(chunks[0].starts_with("a=T,f=100,q=2,C=1,z=0,m=1;")) << chunks[0].substr(0, 40);
  EXPECT_TRUE(chunks[1].starts_with("m=0;"));
  std::string payload;
  for (std::string_view chunk : chunks) {
    const std::string_view data = chunk.substr(chunk.find(';') + 1);
    EXPECT_LE(data.size(), 4096u);
    payload += data;
  }
  EXPECT_EQ(payload, display::base64(png));

  const std::uint8_t tiny[] = {1, 2, 3};
  EXPECT_EQ(display::kitty_image(tiny, 1), "\x1b_Ga=T,f=100,q=2,C=1,z=1,m=0;AQID\x1b\\");
  EXPECT_EQ(display::kitty_delete_layer(1), "\x1b_Ga=d,d=Z,z=1,q=2\x1b\\");
}

// A mode 0 screen, every pixel colour 1.
platform::Screen flat_mode0_screen() {
  platform::Screen screen;
  screen.width = 320;
  screen.height = 200;
  screen.pixels.assign(std::size_t{320} * 200, 1);
  screen.dac[1] = {63, 0, 0};
  return screen;
}

// Each picture over the last goes in the layer above it, the old layer deleted after it: a layer
// below the old one in the same place shows neither in Konsole. A picture that goes over none
// starts from the bottom again.
TEST(TerminalImages, KittyPicturesOverTheLastGoUpALayerAndDeleteTheOld) {
  const platform::Screen screen = flat_mode0_screen();
  const std::unique_ptr<display::TerminalEncoder> kitty =
      display::make_encoder(PixelMode::kitty, nullptr);
  const display::Layout layout = kitty->layout(screen, {{100, 30}, {800, 510}});
  struct Step {
    bool over;
    const char* layer;    // the new picture's keys
    std::string deleted;  // what follows it
  };
  const std::vector<Step> steps = {
      {false, "z=0,", ""},
      {true, "z=1,", display::kitty_delete_layer(0)},
      {true, "z=2,", display::kitty_delete_layer(1)},
      {false, "z=0,", ""},
      {true, "z=1,", display::kitty_delete_layer(0)},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const display::WholePicture drawn = kitty->whole(screen, layout, steps[i].over);
    EXPECT_TRUE(drawn.picture.starts_with(std::string("\x1b_Ga=T,f=100,q=2,C=1,") + steps[i].layer))
        << i << ": " << drawn.picture.substr(0, 30);
    EXPECT_EQ(drawn.after, steps[i].deleted) << i;
  }
}

// Konsole takes a sixel image's last band as six rows past the image's height and moves the
// cursor below them, scrolling the screen when they reach the last row: there the picture keeps
// that row free too, and elsewhere (xterm ends the image where its raster says) it keeps its
// size. Either way the cells Konsole erases beside the image, one column past it, are written
// black again.
TEST(TerminalImages, SixelsKeepFreeTheRowKonsolesLastBandReaches) {
  const platform::Screen screen = flat_mode0_screen();
  display::QueryReply told;
  told.answered = true;
  told.sixels = true;
  told.sixel_limit = {16384, 16384};
  const display::TerminalSize size{{100, 30}, {800, 510}};  // cells of 8 x 17
  struct Case {
    const char* what;
    const char* konsole_version;
    display::Extent picture;
    std::uint32_t cell_rows;  // of the picture, from row 0 or centred
  };
  // 640 x 480 is 29 cell rows, 493 pixels padded, whose last band reaches to 498: row 29.
  const std::vector<Case> cases = {
      {"xterm", nullptr, {640, 480}, 29},
      {"Konsole", "221203", {320, 240}, 15},
  };
  const char* saved = std::getenv("KONSOLE_VERSION");
  const std::string saved_value = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    if (c.konsole_version != nullptr) {
      ::setenv("KONSOLE_VERSION", c.konsole_version, 1);
    } else {
      ::unsetenv("KONSOLE_VERSION");
    }
    const std::unique_ptr<display::TerminalEncoder> sixels =
        display::make_encoder(PixelMode::sixels, &told);
    const display::Layout layout = sixels->layout(screen, size);
    EXPECT_EQ(layout.picture, c.picture) << c.what;
    EXPECT_EQ(layout.place.cells.height, c.cell_rows) << c.what;
    const display::WholePicture drawn = sixels->whole(screen, layout, false);
    const std::uint32_t right = layout.place.column + layout.place.cells.width;
    for (std::uint32_t row = 0; row < layout.place.cells.height; ++row) {
      EXPECT_NE(drawn.after.find(display::move_to(layout.place.row + row, right) + " "),
                std::string::npos)
          << c.what << ", row " << row;
    }
    EXPECT_TRUE(drawn.after.starts_with(display::black_background)) << c.what;
  }
  if (saved != nullptr) {
    ::setenv("KONSOLE_VERSION", saved_value.c_str(), 1);
  } else {
    ::unsetenv("KONSOLE_VERSION");
  }
}

// A band's black beside it goes around the picture only: the row its last band reaches below its
// cells holds more of the picture, which a space written there would cut out.
TEST(TerminalImages, ABandsBlackBesideItLeavesThePictureAlone) {
  const platform::Screen screen = flat_mode0_screen();
  display::QueryReply told;
  told.answered = true;
  told.sixels = true;
  told.sixel_limit = {16384, 16384};
  for (const PixelMode mode : {PixelMode::sixels, PixelMode::iterm2}) {
    const std::unique_ptr<display::TerminalEncoder> encoder = display::make_encoder(mode, &told);
    const display::Layout layout = encoder->layout(screen, {{100, 30}, {800, 510}});
    // Screen rows 40 to 59: picture rows 96 to 143 and the rows beside, cell rows 4 to 9, whose
    // 102 pixels make 17 bands, 102 rows: no more. Rows 0 to 99 are cell rows 0 to 15, 272
    // pixels, whose last band reaches to 276, into cell row 16.
    for (const auto& [first, end] : {std::pair{40u, 60u}, std::pair{0u, 100u}}) {
      const std::optional<display::Frame> band = encoder->band(screen, layout, first, end);
      ASSERT_TRUE(band.has_value());
      const std::string_view after = std::string_view(band->bytes).substr(band->image_end);
      for (std::uint32_t row = 0; row < layout.place.cells.height; ++row) {
        EXPECT_EQ(after.find(display::move_to(layout.place.row + row, layout.place.column)),
                  std::string_view::npos)
            << static_cast<int>(mode) << ": a space written into picture row " << row;
      }
      const std::uint32_t right = layout.place.column + layout.place.cells.width;
      EXPECT_NE(after.find(display::move_to(layout.place.row + 5, right) + " "),
                std::string_view::npos)
          << static_cast<int>(mode);
    }
  }
}

TEST(TerminalImages, ITerm2SaysTheSizeInPixels) {
  const std::uint8_t png[] = {1, 2, 3};
  EXPECT_EQ(display::iterm2_image(png, {640, 480}),
            "\x1b]1337;File=inline=1;size=3;width=640px;height=480px;preserveAspectRatio=0:AQID\a");
}

// A child on a terminal of the test's own, 40 x 12 cells of 10 x 22 pixels, runs `body` with its
// standard input, output and error on it; the bytes the terminal was sent, and the child's exit
// status (100 and above: the body's own failures).
struct ChildRun {
  std::string sent;
  int status = -1;
};
template <typename Body>
ChildRun run_on_terminal(Body body) {
  ChildRun run;
  const TestPty pty = open_test_pty();
  if (pty.master < 0) return run;
  const int master = pty.master;
  const std::string& terminal_name = pty.name;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    const int terminal = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 12;
    size.ws_xpixel = 400;
    size.ws_ypixel = 264;
    if (terminal < 0 || ioctl(terminal, TIOCSWINSZ, &size) != 0 ||
        dup2(terminal, STDIN_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0 ||
        dup2(terminal, STDERR_FILENO) < 0) {
      _exit(100);
    }
    ::setenv("LORIMEX_TERMINAL", "sixels", 1);
    ::setenv("TERM", "xterm-256color", 1);
    _exit(body());
  }
  // Read while the child writes: a terminal's buffer holds less than a picture.
  for (;;) {
    char chunk[4096];
    pollfd watched{master, POLLIN, 0};
    if (::poll(&watched, 1, 50) > 0) {
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) {
        run.sent.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      run.sent += sent_to(master);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
      break;
    }
  }
  ::close(master);
  return run;
}

// The raster sizes of the sixel images in `bytes`, in order.
std::vector<std::pair<int, int>> sixel_rasters(std::string_view bytes) {
  std::vector<std::pair<int, int>> found;
  for (std::size_t at = bytes.find("\x1bP"); at != std::string_view::npos;
       at = bytes.find("\x1bP", at + 2)) {
    const std::size_t raster = bytes.find('"', at);
    if (raster == std::string_view::npos) break;
    int fields[4] = {};
    std::size_t i = raster + 1;
    for (int& field : fields) {
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
        field = field * 10 + (bytes[i++] - '0');
      ++i;
    }
    found.emplace_back(fields[2], fields[3]);
  }
  return found;
}

platform::Screen& striped_screen() {
  static platform::Screen screen;
  screen.width = 320;
  screen.height = 200;
  screen.pixels.assign(std::size_t{320} * 200, 0);
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    screen.pixels[i] = static_cast<std::uint8_t>(i / 320 % 8 + 1);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    screen.dac[i] = {static_cast<std::uint8_t>(i * 4), 20, static_cast<std::uint8_t>(63 - i * 4)};
  }
  return screen;
}

// While a picture arrives: a band goes out alone while the DAC stays, and the whole picture goes
// out again after a DAC write, so that the rows not yet painted take their new colour too.
TEST(TerminalDisplay, ADacWriteBetweenBandsRedrawsTheWholePicture) {
  const ChildRun run = run_on_terminal([] {
    platform::Screen& screen = striped_screen();
    std::string why_not;
    std::unique_ptr<platform::Display> shown = display::open_terminal_display(screen, why_not);
    if (!shown) return 101;
    shown->show_progress(screen, 0, 16);
    screen.dac[0] = {44, 8, 0};
    shown->show_progress(screen, 16, 32);
    shown->show_progress(screen, 32, 48);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // 320x200 at 4:3 in 400 x 242 pixels: the base, 320x240, in whole cells of 10x22, 320x242.
  const std::pair<int, int> whole{320, 242};
  const std::vector<std::pair<int, int>> rasters = sixel_rasters(run.sent);
  ASSERT_EQ(rasters.size(), 4u) << "the mode set's frame, a band, the whole again, a band";
  EXPECT_EQ(rasters[0], whole);
  EXPECT_LT(rasters[1].second, whole.second);
  EXPECT_EQ(rasters[2], whole) << "after the DAC write";
  EXPECT_LT(rasters[3].second, whole.second);
}

// Console text printed while the picture is up is in the screen's pixels only, and reaches the
// terminal as characters once the screen is given back, after warnings written before it and
// before those written after it.
TEST(TerminalDisplay, ConsoleTextIsWrittenOnlyOnceTheScreenIsBack) {
  const ChildRun run = run_on_terminal([] {
    platform::Screen& screen = striped_screen();
    std::string why_not;
    std::unique_ptr<platform::Display> shown = display::open_terminal_display(screen, why_not);
    if (!shown) return 101;
    std::fputs("lorimex: a warning\n", stderr);
    std::fputs("Could not find nosuch.GIF\n", stdout);
    std::fflush(stdout);
    shown->console_text("Could not find nosuch.GIF\n");
    std::fputs("lorimex: a later warning\n", stderr);
    shown.reset();
    std::fputs("[after]\n", stdout);
    std::fflush(stdout);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  const std::size_t given_back = run.sent.rfind("\x1b[?1049l");
  ASSERT_NE(given_back, std::string::npos);
  const std::string_view on_the_screen = std::string_view(run.sent).substr(0, given_back);
  EXPECT_EQ(on_the_screen.find("Could not"), std::string_view::npos)
      << "written as characters over the picture";
  EXPECT_EQ(std::string_view(run.sent).substr(given_back + 8),
            "lorimex: a warning\r\nCould not find nosuch.GIF\r\nlorimex: a later warning\r\n"
            "[after]\r\n");
}

}  // namespace
