#include "display/terminal/terminal_query.h"

#include <chafa.h>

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

}  // namespace

QueryReply parse_query_reply(std::string_view bytes) {
  QueryReply reply;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\x1b') {
      reply.keys += bytes[i++];
      continue;
    }
    if (i + 1 == bytes.size()) break;
    const char kind = bytes[i + 1];
    if (kind == '_') {
      // An application program command, up to the string terminator: kitty's answer.
      const std::size_t end = bytes.find("\x1b\\", i + 2);
      if (end == std::string_view::npos) break;
      const std::string_view body = bytes.substr(i + 2, end - i - 2);
      const std::size_t semicolon = body.find(';');
      if (body.starts_with("G") && semicolon != std::string_view::npos &&
          has_item(body.substr(1, semicolon - 1), "i=31", ',')) {
        reply.kitty = body.substr(semicolon + 1).starts_with("OK");
      }
      i = end + 2;
      continue;
    }
    if (kind == '[') {
      // A control sequence: parameter and intermediate bytes, then one final byte.
      std::size_t j = i + 2;
      while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3f) ++j;
      if (j == bytes.size()) break;
      const char final_byte = bytes[j];
      if (final_byte < 0x40 || final_byte > 0x7e) {
        reply.keys += bytes[i++];
        continue;
      }
      const std::string_view parameters = bytes.substr(i + 2, j - i - 2);
      if (final_byte == 'c' && parameters.starts_with("?")) {
        reply.answered = true;
        reply.sixels = has_item(parameters.substr(1), "4", ';');
      } else if (final_byte == 'S' && parameters.starts_with("?")) {
        // XTSMGRAPHICS: item 2 (the sixel geometry), status 0 (success), width, height. Other
        // items and refusals tell nothing we use.
        reply.sixel_limit = sixel_limit_of(parameters.substr(1)).value_or(reply.sixel_limit);
      } else {
        // Not an answer: a key that sends a sequence, such as an arrow.
        reply.keys.append(bytes.substr(i, j + 1 - i));
      }
      i = j + 1;
      continue;
    }
    // Escape followed by anything else is the Esc key, or Alt with a key.
    reply.keys += bytes[i++];
  }
  return reply;
}

bool query_reply_complete(std::string_view bytes) {
  return parse_query_reply(bytes).answered;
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

QueryReply query_terminal(int timeout_ms, std::string_view query) {
  platform::terminal_write(query);
  QueryReply reply = parse_query_reply(terminal_read_answer(timeout_ms, query_reply_complete));
  platform::terminal_keep_typeahead(reply.keys);
  return reply;
}

}  // namespace display
