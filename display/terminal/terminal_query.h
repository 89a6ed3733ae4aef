// Which pixels the terminal can draw: asked of LORIMEX_TERMINAL first, then of the environment
// (through chafa's terminal database), then of the terminal itself when both ends are terminals.
#pragma once

#include <chafa.h>

#include <optional>
#include <string>
#include <string_view>

#include "display/c_handle.h"
#include "display/fit.h"
#include "display/terminal/terminal_control.h"

namespace display {

// The protocols, as detection tells them apart; terminal_protocols.h names each and makes its
// encoder.
enum class PixelMode { symbols, sixels, kitty, iterm2 };

// Long enough for a terminal across a network; short enough that a terminal which ignores the
// question does not make the mode switch feel slow.
inline constexpr int query_timeout_ms = 250;

// What the terminal sent back after the query (kitty's a=q, then the primary device attributes).
struct QueryReply {
  bool answered = false;  // the device attributes came: nothing more will
  bool kitty = false;     // the graphics query was answered OK
  bool sixels = false;    // the device attributes list 4, sixel graphics
  Extent sixel_limit;     // the largest sixel image the terminal keeps; 0 x 0 when not told
  std::string keys;       // bytes that were no part of an answer: keys typed meanwhile
};

// The query: kitty's graphics query, the largest sixel image (XTSMGRAPHICS), then DA1, which
// every terminal answers, and so marks the end. A terminal that knows neither of the first two
// ignores them.
inline constexpr std::string_view terminal_query =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?2;1S\x1b[c";

// The sixel size limit alone, for a terminal told to draw sixels without being asked what it has.
inline constexpr std::string_view sixel_limit_query = "\x1b[?2;1S\x1b[c";

// What a terminal that does not say keeps of a sixel image at most: xterm's default.
inline constexpr Extent assumed_sixel_limit{1000, 1000};

// Takes the bytes apart. An answer cut off at the end counts as neither an answer nor keys; a
// sequence longer than any answer counts as keys.
QueryReply parse_query_reply(std::string_view bytes);

// How far `bytes` go towards the whole answer, which ends with the device attributes; for the
// reader's gatherer (terminal_control.h).
AnswerScan scan_query_reply(std::string_view bytes);

// The reply from what the reader gathered: the answer taken apart, and the bytes that came after
// it in the same read, which are keys typed after it.
QueryReply query_reply_of(std::string_view answer, std::string_view after);

struct PixelModeClues {
  std::string_view setting;         // LORIMEX_TERMINAL, empty when unset
  bool inside_multiplexer = false;  // tmux or screen: symbols unless the setting asks
  std::optional<PixelMode> from_environment;
  const QueryReply* reply = nullptr;  // null when the terminal was not asked
  bool without_colour = false;  // no colours in its terminfo entry: symbols unless the setting asks
};

// Whether the clues so far leave anything for a query to settle.
bool pixel_mode_needs_query(const PixelModeClues& clues);

// The best mode the clues allow; symbols when none tells of more.
PixelMode choose_pixel_mode(const PixelModeClues& clues);

// What chafa's terminal database makes of the environment (TERM and the like).
using TermInfo = CHandle<ChafaTermInfo, chafa_term_info_unref>;
TermInfo detected_term_info();

// The environment's clues: what chafa's database knows of TERM and the like, and whether a
// multiplexer sits in between.
std::optional<PixelMode> pixel_mode_from_environment();

// tmux or screen between the program and the terminal: TMUX or STY set (and not empty), or TERM
// beginning with "tmux" or "screen". Any of the three may be null (unset). Inside one, the mode is
// symbols unless LORIMEX_TERMINAL asks, and the terminal is not queried.
bool inside_multiplexer(const char* tmux, const char* sty, const char* term);
// The same of the environment.
bool inside_multiplexer();

// Sends `query` and reads the answer for at most `timeout_ms`. Needs the keyboard taken and
// standard output a terminal.
QueryReply query_terminal(int timeout_ms, std::string_view query = terminal_query);

}  // namespace display
