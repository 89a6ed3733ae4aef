// Each input is a screen, its DAC, a terminal and a band of rows, drawn by one protocol's encoder
// as a whole frame and as a band; decoders that are not ours read the result back
// (tests/unit/display/encoder_oracle.h): libsixel the sixels, libpng the PNGs of kitty and
// iTerm2, a terminal's parser the symbols and every piece cut off and closed.
//
// The input:
//   byte 0   bits 0-1 the protocol (kitty, sixels, iterm2, symbols), bit 2 the picture goes over
//            the last one, bit 3 the screen is a mode's, bits 4-5 the symbols' colours (truecolor,
//            256, 16, truecolor), bit 6 the terminal tells its sixel limit, bit 7 its size in
//            pixels
//   byte 1   the screen's width, 1-64 (a mode's screen: which mode, its size whole)
//   byte 2   the screen's height, 1-48
//   byte 3-4 the terminal's columns (1-32) and rows (1-16)
//   byte 5-6 a told cell's width (1-8) and height (1-16) in pixels
//   byte 7-8 the band: its first screen row, and how many rows it has
//   byte 9-10 the sixel limit's width and height, in eights of pixels (1-64)
//   byte 11  how many DAC entries follow, each three bytes of 6-bit components; the entries
//            after them are a fixed ramp
//   then     the screen's indices, row by row, repeated where they run out (all 0 when none)
#include <chafa.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"
#include "encoder_oracle.h"
#include "platform/svga256.h"

namespace {

constexpr std::size_t header_size = 12;

// The symbols' encoder takes its colours from the environment it is made in: one of each kind,
// made before the first input.
struct SymbolEncoders {
  std::array<std::unique_ptr<display::TerminalEncoder>, 3> encoders;
};

SymbolEncoders& symbol_encoders() {
  static SymbolEncoders made = [] {
    struct Colours {
      const char* term;
      const char* colorterm;
    };
    constexpr std::array<Colours, 3> colours{{
        {"xterm-256color", "truecolor"},
        {"xterm-256color", nullptr},
        {"xterm", nullptr},
    }};
    SymbolEncoders encoders;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      setenv("TERM", colours[i].term, 1);
      if (colours[i].colorterm != nullptr) {
        setenv("COLORTERM", colours[i].colorterm, 1);
      } else {
        unsetenv("COLORTERM");
      }
      encoders.encoders[i] = display::make_symbol_encoder(nullptr);
    }
    return encoders;
  }();
  return made;
}

platform::Screen make_screen(std::span<const std::uint8_t> in, bool a_mode) {
  platform::Screen screen;
  if (a_mode) {
    const platform::VideoMode& mode =
        platform::svga256_modes[in[1] % platform::svga256_modes.size()];
    screen.width = mode.width;
    screen.height = mode.height;
  } else {
    screen.width = static_cast<std::uint16_t>(in[1] % 64 + 1);
    screen.height = static_cast<std::uint16_t>(in[2] % 48 + 1);
  }
  std::span<const std::uint8_t> rest = in.subspan(header_size);
  const std::size_t given = std::min<std::size_t>(rest.front(), (rest.size() - 1) / 3);
  rest = rest.subspan(1);
  for (std::size_t i = 0; i < screen.dac.size(); ++i) {
    if (i < given) {
      screen.dac[i] = {static_cast<std::uint8_t>(rest[3 * i] & 0x3f),
                       static_cast<std::uint8_t>(rest[3 * i + 1] & 0x3f),
                       static_cast<std::uint8_t>(rest[3 * i + 2] & 0x3f)};
    } else {
      screen.dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 7) % 64),
                       static_cast<std::uint8_t>((i * 13) % 64)};
    }
  }
  const std::span<const std::uint8_t> indices = rest.subspan(3 * given);
  screen.pixels.resize(std::size_t{screen.width} * screen.height);
  for (std::size_t at = 0; !indices.empty() && at < screen.pixels.size(); at += indices.size()) {
    const std::size_t count = std::min(indices.size(), screen.pixels.size() - at);
    std::copy_n(indices.begin(), count, screen.pixels.begin() + std::ptrdiff_t(at));
  }
  return screen;
}

}  // namespace

// libFuzzer's entry points, by the names it calls.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // chafa draws in glib's shared worker threads, which come and go between inputs with memory of
  // their own that the leak check would count against whichever input they end in; one thread,
  // the caller's, makes each input's allocations its own and its coverage the same every run.
  chafa_set_n_threads(1);
  symbol_encoders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= header_size) return 0;
  const std::span<const std::uint8_t> in(data, size);
  const std::uint8_t flags = in[0];
  const platform::Screen screen = make_screen(in, (flags & 0x08) != 0);

  display::TerminalSize terminal;
  terminal.cells = {in[3] % 32u + 1, in[4] % 16u + 1};
  if ((flags & 0x80) != 0) {
    terminal.pixels = {terminal.cells.width * (in[5] % 8u + 1),
                       terminal.cells.height * (in[6] % 16u + 1)};
  }
  const std::uint32_t first_row = in[7] % screen.height;
  const std::uint32_t end_row = first_row + 1 + in[8] % (screen.height - first_row);

  display::QueryReply reply;
  reply.answered = true;
  if ((flags & 0x40) != 0) reply.sixel_limit = {(in[9] % 64u + 1) * 8, (in[10] % 64u + 1) * 8};

  const display::TerminalProtocol& protocol = display::terminal_protocols()[flags & 0x03];
  std::unique_ptr<display::TerminalEncoder> made;
  display::TerminalEncoder* encoder = nullptr;
  if (protocol.mode == display::PixelMode::symbols) {
    encoder = symbol_encoders().encoders[((flags >> 4) & 0x03) % 3].get();
  } else {
    made = protocol.make(&reply);
    encoder = made.get();
  }
  const std::string error = oracle::check_encoder(protocol, *encoder, screen, terminal, first_row,
                                                  end_row, (flags & 0x04) != 0);
  if (!error.empty()) {
    std::fprintf(stderr, "lorimex fuzz: %.*s: %s\n", static_cast<int>(protocol.name.size()),
                 protocol.name.data(), error.c_str());
    std::abort();
  }
  return 0;
}
// NOLINTEND(readability-identifier-naming)
