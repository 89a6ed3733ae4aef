// The terminal picture protocols, best first, in one table: the name LORIMEX_TERMINAL gives each,
// the mode detection calls it, and the maker of its encoder. The encoder is made once, when the
// terminal display has found which protocol the terminal speaks; a protocol is added with the
// file of its encoder and a row here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "display/terminal/terminal_encoder.h"
#include "display/terminal/terminal_query.h"

namespace display {

// Makes a protocol's encoder. `reply` is what the terminal answered to the query, null when it
// was not asked; an encoder that needs more of the terminal may ask it then.
using EncoderMaker = std::unique_ptr<TerminalEncoder> (*)(const QueryReply* reply);

struct TerminalProtocol {
  std::string_view name;
  PixelMode mode;
  EncoderMaker make;
};

// Best first.
std::span<const TerminalProtocol> terminal_protocols();

// The encoders, one file each.
std::unique_ptr<TerminalEncoder> make_kitty_encoder(const QueryReply* reply);
std::unique_ptr<TerminalEncoder> make_sixel_encoder(const QueryReply* reply);
std::unique_ptr<TerminalEncoder> make_iterm2_encoder(const QueryReply* reply);
std::unique_ptr<TerminalEncoder> make_symbol_encoder(const QueryReply* reply);

std::optional<PixelMode> pixel_mode_named(std::string_view name);

// LORIMEX_TERMINAL: one of the protocols' names; empty when unset or refused (detect).
std::string_view terminal_setting();

// The encoder of the protocol detected as `mode`.
std::unique_ptr<TerminalEncoder> make_encoder(PixelMode mode, const QueryReply* reply);

}  // namespace display
