// Every protocol's encoder on a few fixed screens, read back by decoders that are not ours
// (encoder_oracle.h): libsixel for sixels, libpng for kitty's and iTerm2's PNGs, and a terminal's
// parser for the symbols and for every piece cut off. The fuzz target runs the same checks on
// screens it makes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/terminal/sixel.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"
#include "encoder_oracle.h"

namespace {

using platform::Screen;

// Each DAC component at every level, one colour a column, so that a sixel picture carries every
// percent the encoder chooses.
Screen every_level() {
  Screen screen;
  screen.width = 64;
  screen.height = 3;
  for (std::uint32_t y = 0; y < screen.height; ++y) {
    for (std::uint32_t x = 0; x < screen.width; ++x) {
      screen.pixels.push_back(static_cast<std::uint8_t>(x + 64 * y));
    }
  }
  for (std::size_t i = 0; i < screen.dac.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(i % 64);
    screen.dac[i] = {level, static_cast<std::uint8_t>(63 - level),
                     static_cast<std::uint8_t>((level * 5) % 64)};
  }
  return screen;
}

// Detail everywhere and all 256 indices: long payloads, several kitty chunks, bands of sixels
// with many colours each.
Screen noise(std::uint16_t width, std::uint16_t height) {
  Screen screen;
  screen.width = width;
  screen.height = height;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    state = state * 1103515245u + 12345u;
    screen.pixels.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  for (std::size_t i = 0; i < screen.dac.size(); ++i) {
    screen.dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i / 4) % 64),
                     static_cast<std::uint8_t>(63 - i % 64)};
  }
  return screen;
}

// A mode's size, with flat stripes: long runs, and few colours a band.
Screen stripes(std::uint16_t width, std::uint16_t height) {
  Screen screen;
  screen.width = width;
  screen.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      screen.pixels.push_back(static_cast<std::uint8_t>((x / 37 + y / 11) % 16));
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    screen.dac[i] = {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(63 - i * 4),
                     static_cast<std::uint8_t>(i % 2 * 63)};
  }
  return screen;
}

Screen one_pixel() {
  Screen screen;
  screen.width = 1;
  screen.height = 1;
  screen.pixels = {7};
  screen.dac[7] = {63, 1, 32};
  return screen;
}

struct Case {
  const char* what;
  Screen screen;
  display::TerminalSize size;
  std::uint32_t first_row;
  std::uint32_t end_row;
  bool over;
};

std::vector<Case> cases() {
  return {
      {"every level, cells told", every_level(), {{80, 24}, {800, 480}}, 1, 2, false},
      {"noise scaled up, over the last", noise(40, 30), {{40, 12}, {400, 240}}, 12, 19, true},
      {"noise scaled down, an odd cell", noise(160, 100), {{33, 11}, {231, 187}}, 0, 1, false},
      {"a mode's stripes, cells assumed", stripes(320, 200), {{80, 24}, {0, 0}}, 150, 200, false},
      {"a tall screen on a wide terminal", noise(3, 47), {{120, 9}, {960, 162}}, 46, 47, false},
      {"one pixel on one cell", one_pixel(), {{1, 1}, {9, 17}}, 0, 1, false},
      {"one pixel on one assumed cell", one_pixel(), {{1, 2}, {0, 0}}, 0, 1, true},
  };
}

// The symbols' colours come from the environment their encoder is made in.
struct Colours {
  const char* term;
  const char* colorterm;
};
constexpr Colours symbol_colours[] = {
    {"xterm-256color", "truecolor"},
    {"xterm-256color", nullptr},
    {"xterm", nullptr},
};

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(EncodersOracle, EveryProtocolShowsTheScreenAndClosesEveryCut) {
  display::QueryReply reply;
  reply.answered = true;
  reply.sixel_limit = {2000, 2000};
  for (const display::TerminalProtocol& protocol : display::terminal_protocols()) {
    SCOPED_TRACE(std::string(protocol.name));
    const bool symbols = protocol.mode == display::PixelMode::symbols;
    for (const Colours& colours : symbol_colours) {
      if (!symbols && &colours != &symbol_colours[0]) break;
      SCOPED_TRACE(std::string(colours.term) + " " +
                   (colours.colorterm != nullptr ? colours.colorterm : "-"));
      const std::optional<std::string> term = std::getenv("TERM") != nullptr
                                                  ? std::optional<std::string>(std::getenv("TERM"))
                                                  : std::nullopt;
      const std::optional<std::string> colorterm =
          std::getenv("COLORTERM") != nullptr ? std::optional<std::string>(std::getenv("COLORTERM"))
                                              : std::nullopt;
      set_or_unset("TERM", colours.term);
      set_or_unset("COLORTERM", colours.colorterm);
      const std::unique_ptr<display::TerminalEncoder> encoder = protocol.make(&reply);
      set_or_unset("TERM", term ? term->c_str() : nullptr);
      set_or_unset("COLORTERM", colorterm ? colorterm->c_str() : nullptr);
      ASSERT_NE(encoder, nullptr);
      for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(oracle::check_encoder(protocol, *encoder, c.screen, c.size, c.first_row,
                                        c.end_row, c.over),
                  "");
      }
    }
  }
}

// The oracle itself: each decoder tells a picture that is not the screen's, and the parser an
// unclosed string, so that a pass above means what it says.
TEST(EncodersOracle, TellsAPictureThatIsNotTheScreen) {
  const Screen screen = noise(8, 7);
  const Screen picture = oracle::expected_picture(screen, {8, 7});
  ASSERT_EQ(oracle::check_sixel_image(display::sixel_image(screen, {8, 7}), picture), "");

  Screen other_index = picture;
  other_index.pixels[13] = static_cast<std::uint8_t>(other_index.pixels[13] + 1);
  Screen other_colour = picture;
  other_colour.dac[picture.pixels[20]].green ^= 0x20;
  Screen shorter = oracle::expected_picture(screen, {8, 6});
  for (const Screen* wrong : {&other_index, &other_colour, &shorter}) {
    EXPECT_NE(oracle::check_sixel_image(display::sixel_image(screen, {8, 7}), *wrong), "");
  }
  // One level of 255 is the most a percent is off; a component one 6-bit level away is not.
  Screen next_level = picture;
  for (platform::DacEntry& entry : next_level.dac) entry.red = (entry.red + 1) % 64;
  EXPECT_NE(oracle::check_sixel_image(display::sixel_image(screen, {8, 7}), next_level), "");
}

// The padding to whole cells: in a black register of the DAC, else in the first one the picture
// leaves free, made black, else in the darkest. The oracle passes the encoder's image and one
// padded by hand in that register, and tells padding in the next register, and an image padded or
// not against what it should be.
TEST(EncodersOracle, TellsPaddingThatIsNotTheBlackRegister) {
  struct Padded {
    const char* name;
    Screen screen;
    std::uint8_t padding;
    bool made_black;
  };
  Screen with_black = noise(8, 7);
  with_black.dac[200] = {};
  Screen free_register = noise(8, 7);
  std::uint8_t first_free = 0;
  while (std::ranges::find(free_register.pixels, first_free) != free_register.pixels.end()) {
    ++first_free;
  }
  // Every register used and none black: noise's darkest is register 0, (0, 0, 63).
  Screen every_register = noise(16, 16);
  for (std::size_t i = 0; i < every_register.pixels.size(); ++i) {
    every_register.pixels[i] = static_cast<std::uint8_t>(i);
  }
  const Padded cases[] = {{"a black register", with_black, 200, false},
                          {"a free register", free_register, first_free, true},
                          {"every register used", every_register, 0, false}};
  for (const Padded& c : cases) {
    SCOPED_TRACE(c.name);
    const display::Extent size{c.screen.width, c.screen.height};
    const display::Extent canvas{size.width + 2, (size.height + 4) / 5 * 5};
    const Screen picture = oracle::expected_picture(c.screen, size);
    const std::string padded = display::sixel_image(c.screen, size, canvas);
    EXPECT_EQ(oracle::check_padded_sixel_image(padded, picture, canvas.width, 5), "");
    EXPECT_NE(oracle::check_sixel_image(padded, picture), "");
    EXPECT_NE(oracle::check_padded_sixel_image(display::sixel_image(c.screen, size), picture,
                                               canvas.width, 5),
              "");
    EXPECT_NE(oracle::check_padded_sixel_image(padded, picture, canvas.width + 1, 5), "");
    for (const std::uint8_t r : {c.padding, static_cast<std::uint8_t>(c.padding + 1)}) {
      Screen by_hand;
      by_hand.dac = c.screen.dac;
      if (c.made_black) by_hand.dac[c.padding] = {};
      by_hand.width = static_cast<std::uint16_t>(canvas.width);
      by_hand.height = static_cast<std::uint16_t>(canvas.height);
      by_hand.pixels.assign(std::size_t{canvas.width} * canvas.height, r);
      for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
          by_hand.pixels[std::size_t{y} * canvas.width + x] = c.screen.at(x, y);
        }
      }
      const std::string image = display::sixel_image(by_hand, canvas);
      const std::string error = oracle::check_padded_sixel_image(image, picture, canvas.width, 5);
      EXPECT_EQ(error.empty(), r == c.padding) << "padding in register " << int{r} << ": " << error;
    }
  }
}

TEST(EncodersOracle, TheParserRestsOnlyWhereATerminalWould) {
  struct Stream {
    const char* bytes;
    bool at_rest;
  };
  const Stream streams[] = {
      {"text \x1b[1;2H\x1b[38;5;200mx", true},
      {"\x1b[38;5", false},
      {"\x1bP0;1;0q#0!5@", false},
      {"\x1bP0;1;0q#0!5@\x1b\\", true},
      {"\x1b]1337;File=inline=1:AAAA", false},
      {"\x1b]1337;File=inline=1:AAAA\a", true},
      {"\x1b_Ga=T,f=100,m=1;AAAA\x1b\\", false},
      {"\x1b_Ga=T,f=100,m=1;AAAA\x1b\\\x1b_Gm=0;\x1b\\", true},
      {"\x1b_Ga=T,f=100,m=1;AAAA\x1b\x1b\\", false},
      {"\x1bP0;1;0q#0!5@\x18", true},
      {"\x1b(", false},
      {"\x1b(B", true},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(testing::PrintToString(std::string(stream.bytes)));
    oracle::TerminalParser parser;
    parser.feed(stream.bytes);
    EXPECT_EQ(parser.at_rest(), stream.at_rest);
  }
}

}  // namespace
