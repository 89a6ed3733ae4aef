#include "display/terminal/terminal_protocols.h"

#include <array>

#include "platform/settings.h"

namespace display {

namespace {

constexpr std::array<TerminalProtocol, 4> protocols{{
    {"kitty", PixelMode::kitty, make_kitty_encoder},
    {"sixels", PixelMode::sixels, make_sixel_encoder},
    {"iterm2", PixelMode::iterm2, make_iterm2_encoder},
    {"symbols", PixelMode::symbols, make_symbol_encoder},
}};

}  // namespace

std::span<const TerminalProtocol> terminal_protocols() {
  return protocols;
}

std::optional<PixelMode> pixel_mode_named(std::string_view name) {
  for (const TerminalProtocol& protocol : protocols) {
    if (protocol.name == name) return protocol.mode;
  }
  return std::nullopt;
}

std::string_view terminal_setting() {
  std::array<std::string_view, protocols.size()> names;
  for (std::size_t i = 0; i < protocols.size(); ++i) names[i] = protocols[i].name;
  const auto chosen =
      platform::setting_choice("LORIMEX_TERMINAL", names, "what the terminal says it draws");
  return chosen ? names[*chosen] : std::string_view();
}

std::unique_ptr<TerminalEncoder> make_encoder(PixelMode mode, const QueryReply* reply) {
  for (const TerminalProtocol& protocol : protocols) {
    if (protocol.mode == mode) return protocol.make(reply);
  }
  // Every mode has its row; symbols need nothing of the terminal.
  return make_symbol_encoder(reply);
}

}  // namespace display
