#include "display/terminal/terminal_query.h"

#include <chafa.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_protocols.h"
#include "platform/terminal.h"

namespace display {

namespace {

bool has_item(std::string_view list, std::string_view wanted, char separator) {
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    if (list.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// "2;0;W;H": the sixel geometry, told with success.
std::optional<Extent> sixel_limit_of(std::string_view parameters) {
  std::array<std::uint32_t, 4> values{};
  std::size_t count = 0;
  while (count < values.size()) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // Six digits are more than any screen: a longer number is no answer but noise.
    while (!parameters.empty() && parameters.front() >= '0' && parameters.front() <= '9' &&
           digits < 6) {
      value = value * 10 + static_cast<std::uint32_t>(parameters.front() - '0');
      parameters.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    values[count++] = value;
    if (parameters.empty()) break;
    if (parameters.front() != ';') return std::nullopt;
    parameters.remove_prefix(1);
  }
  if (count != 4 || !parameters.empty() || values[0] != 2 || values[1] != 0) return std::nullopt;
  if (values[2] == 0 || values[3] == 0) return std::nullopt;
  return Extent{values[2], values[3]};
}

// The most bytes between a sequence's introducer and its end in an answer we take apart; the
// answers asked for are a few dozen. A longer one is noise, read as keys, and the bound keeps the
// reading of a terminal that babbles linear, since a sequence cut off is scanned again with each
// read until it ends.
constexpr std::size_t longest_sequence = 256;

enum class PieceKind {
  key,      // a byte that is no part of an answer
  string,   // an application program command, ESC _ ... ESC \: kitty's answer
  control,  // a control sequence, ESC [ parameters final byte
  cut_off,  // the start of a sequence whose end has not come yet
};

struct Piece {
  PieceKind kind;
  std::size_t end;  // one past the piece's last byte
};

// The piece that starts at `at`, told from its own bytes alone: a piece other than cut_off stays
// what it is whatever comes after it.
Piece next_piece(std::string_view bytes, std::size_t at) {
  if (bytes[at] != '\x1b') return {PieceKind::key, at + 1};
  if (at + 1 == bytes.size()) return {PieceKind::cut_off, bytes.size()};
  const char kind = bytes[at + 1];
  if (kind == '_') {
    // The body and its terminator within reach, or the bytes end before the reach does.
    const std::string_view reach = bytes.substr(at + 2, longest_sequence + 2);
    const std::size_t end = reach.find("\x1b\\");
    if (end != std::string_view::npos) return {PieceKind::string, at + 2 + end + 2};
    if (reach.size() < longest_sequence + 2) return {PieceKind::cut_off, bytes.size()};
    // Too long for an answer: keys to the end of the reach, all of them, so that nothing inside
    // is read as an answer that only the bytes after it made one.
    return {PieceKind::key, at + 2 + reach.size()};
  }
  if (kind == '[') {
    // Parameter and intermediate bytes, then one final byte.
    const std::size_t reach = std::min(bytes.size(), at + 2 + longest_sequence);
    std::size_t j = at + 2;
    while (j < reach && bytes[j] >= 0x20 && bytes[j] <= 0x3f) ++j;
    if (j == bytes.size()) return {PieceKind::cut_off, bytes.size()};
    if (bytes[j] >= 0x40 && bytes[j] <= 0x7e) return {PieceKind::control, j + 1};
  }
  // Escape followed by anything else is the Esc key, or Alt with a key; and so is an escape
  // whose sequence is no sequence or too long for an answer.
  return {PieceKind::key, at + 1};
}

// DA1's answer, ESC [ ? ... c, which ends the answer.
bool is_attributes(std::string_view piece) {
  return piece.starts_with("\x1b[?") && piece.ends_with('c');
}

}  // namespace

QueryReply parse_query_reply(std::string_view bytes) {
  QueryReply reply;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Piece piece = next_piece(bytes, at);
    const std::string_view text = bytes.substr(at, piece.end - at);
    at = piece.end;
    if (piece.kind == PieceKind::cut_off) break;
    if (piece.kind == PieceKind::string) {
      const std::string_view body = text.substr(2, text.size() - 4);
      const std::size_t semicolon = body.find(';');
      if (body.starts_with("G") && semicolon != std::string_view::npos &&
          has_item(body.substr(1, semicolon - 1), "i=31", ',')) {
        reply.kitty = body.substr(semicolon + 1).starts_with("OK");
      }
    } else if (piece.kind == PieceKind::control && is_attributes(text)) {
      reply.answered = true;
      reply.sixels = has_item(text.substr(3, text.size() - 4), "4", ';');
    } else if (piece.kind == PieceKind::control && text.starts_with("\x1b[?") &&
               text.ends_with('S')) {
      // XTSMGRAPHICS: item 2 (the sixel geometry), status 0 (success), width, height. Other
      // items and refusals tell nothing we use.
      reply.sixel_limit =
          sixel_limit_of(text.substr(3, text.size() - 4)).value_or(reply.sixel_limit);
    } else {
      // Not an answer: a key, or a key that sends a sequence, such as an arrow.
      reply.keys.append(text);
    }
  }
  return reply;
}

AnswerScan scan_query_reply(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Piece piece = next_piece(bytes, at);
    if (piece.kind == PieceKind::cut_off) return {false, at};
    if (piece.kind == PieceKind::control && is_attributes(bytes.substr(at, piece.end - at))) {
      return {true, piece.end};
    }
    at = piece.end;
  }
  return {false, at};
}

bool pixel_mode_needs_query(const PixelModeClues& clues) {
  if (pixel_mode_named(clues.setting)) return false;
  // Whatever a multiplexer answered would not change the choice (see choose_pixel_mode).
  if (clues.inside_multiplexer) return false;
  // Nor of a terminal without colour; and such a terminal would print the query's strings.
  if (clues.without_colour) return false;
  return clues.from_environment != PixelMode::kitty && clues.from_environment != PixelMode::iterm2;
}

PixelMode choose_pixel_mode(const PixelModeClues& clues) {
  if (const auto named = pixel_mode_named(clues.setting)) return *named;
  // Inside tmux or screen: symbols unless LORIMEX_TERMINAL asks, whatever the multiplexer says
  // of itself. It keeps its own grid of cells and drops or garbles image sequences unless it is
  // set up to pass them on, which its answers do not tell: tmux 3.5 answers the device attributes
  // with sixels whether or not the terminal outside draws them. Symbols always come through.
  if (clues.inside_multiplexer) return PixelMode::symbols;
  // A terminal whose entry has no colour is not asked what it draws, and gets symbols in its own
  // foreground and background.
  if (clues.without_colour) return PixelMode::symbols;
  if (clues.from_environment == PixelMode::kitty || clues.from_environment == PixelMode::iterm2) {
    return *clues.from_environment;
  }
  if (clues.reply != nullptr) {
    if (clues.reply->kitty) return PixelMode::kitty;
    // The terminal's own word outweighs a guess from its name.
    if (clues.reply->answered) return clues.reply->sixels ? PixelMode::sixels : PixelMode::symbols;
  }
  return clues.from_environment.value_or(PixelMode::symbols);
}

TermInfo detected_term_info() {
  const CHandle<gchar*, g_strfreev> environment(g_get_environ());
  return TermInfo(chafa_term_db_detect(chafa_term_db_get_default(), environment.get()));
}

std::optional<PixelMode> pixel_mode_from_environment() {
  const TermInfo info = detected_term_info();
  if (!info) return std::nullopt;
  if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    return PixelMode::kitty;
  }
  if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
    return PixelMode::iterm2;
  }
  if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS)) return PixelMode::sixels;
  return std::nullopt;
}

bool inside_multiplexer(const char* tmux, const char* sty, const char* term) {
  const std::string_view term_name = term != nullptr ? term : "";
  return (tmux != nullptr && *tmux != '\0') || (sty != nullptr && *sty != '\0') ||
         term_name.starts_with("tmux") || term_name.starts_with("screen");
}

bool inside_multiplexer() {
  return inside_multiplexer(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM"));
}

QueryReply query_reply_of(std::string_view answer, std::string_view after) {
  QueryReply reply = parse_query_reply(answer);
  reply.keys.append(after);
  return reply;
}

QueryReply query_terminal(int timeout_ms, std::string_view query) {
  platform::terminal_write(query);
  const AnswerGatherer answer = terminal_read_answer(timeout_ms, scan_query_reply);
  QueryReply reply = query_reply_of(answer.answer(), answer.after());
  platform::terminal_keep_typeahead(reply.keys);
  return reply;
}

}  // namespace display
