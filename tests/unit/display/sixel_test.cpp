// The sixel encoder, read back by a strict decoder of the test's own: every pixel of the scaled
// screen set exactly once, in its own register, inside raster attributes of exactly the asked
// size, and each register's colour the nearest a percent can come to the snapshot's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "display/pixels.h"
#include "display/terminal/sixel.h"

namespace {

using display::Screen;

struct Percent {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Percent&, const Percent&) = default;
};

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::map<int, Percent> registers;
  std::vector<int> pixels;  // register a pixel, -1 where no sixel set it
  std::string error;        // empty when the image was well formed
};

// Reads a number at `at`, moving past it; nullopt when there is none.
std::optional<std::uint32_t> number(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  std::uint32_t n = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') n = n * 10 + (text[at++] - '0');
  return n;
}

// The decoder accepts exactly what a terminal must understand and fails on anything else, on a
// pixel set twice and on a pixel outside the raster attributes.
Decoded decode(std::string_view sixel) {
  Decoded d;
  auto fail = [&d](std::string why) {
    d.error = std::move(why);
    return d;
  };
  const std::string_view start = "\x1bP0;1;0q\"1;1;";
  if (!sixel.starts_with(start)) return fail("no DCS with P2=1 and raster attributes of 1:1");
  if (!sixel.ends_with("\x1b\\")) return fail("no string terminator at the end");
  const std::string_view body = sixel.substr(0, sixel.size() - 2);
  std::size_t at = start.size();
  const auto width = number(body, at);
  if (!width || at >= body.size() || body[at] != ';') return fail("no raster width");
  ++at;
  const auto height = number(body, at);
  if (!height) return fail("no raster height");
  d.width = *width;
  d.height = *height;
  d.pixels.assign(std::size_t{d.width} * d.height, -1);
  std::uint32_t x = 0;
  std::uint32_t band = 0;
  int colour = -1;
  while (at < body.size()) {
    const char c = body[at++];
    std::uint32_t repeat = 1;
    char sixel_char = 0;
    if (c == '#') {
      const auto index = number(body, at);
      if (!index || *index > 255) return fail("a bad register number");
      if (at < body.size() && body[at] == ';') {
        ++at;
        const auto space = number(body, at);
        std::array<std::uint32_t, 3> parts{};
        for (auto& part : parts) {
          if (at >= body.size() || body[at] != ';') return fail("a short colour definition");
          ++at;
          const auto value = number(body, at);
          if (!value || *value > 100) return fail("a percent out of range");
          part = *value;
        }
        if (space != 2u) return fail("a colour not in RGB");
        if (d.registers.count(static_cast<int>(*index)) != 0) return fail("a register set twice");
        d.registers[static_cast<int>(*index)] = {
            static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2])};
        continue;
      }
      if (d.registers.count(static_cast<int>(*index)) == 0) return fail("an undefined register");
      colour = static_cast<int>(*index);
      continue;
    }
    if (c == '$') {
      x = 0;
      continue;
    }
    if (c == '-') {
      x = 0;
      ++band;
      continue;
    }
    if (c == '!') {
      const auto count = number(body, at);
      if (!count || *count == 0 || at >= body.size()) return fail("a bad repeat");
      repeat = *count;
      sixel_char = body[at++];
    } else {
      sixel_char = c;
    }
    if (sixel_char < '?' || sixel_char > '~') return fail("a byte that is no sixel");
    if (colour < 0) return fail("a sixel before any colour was chosen");
    const int bits = sixel_char - '?';
    for (std::uint32_t n = 0; n < repeat; ++n, ++x) {
      for (int row = 0; row < 6; ++row) {
        if ((bits & (1 << row)) == 0) continue;
        const std::uint32_t y = band * 6 + static_cast<std::uint32_t>(row);
        if (x >= d.width || y >= d.height) return fail("a pixel outside the raster");
        int& pixel = d.pixels[std::size_t{y} * d.width + x];
        if (pixel >= 0) return fail("a pixel set twice");
        pixel = colour;
      }
    }
  }
  return d;
}

// A screen whose every pixel and DAC entry differs from its neighbours, so that a shifted, cut or
// swapped row, column or register shows.
Screen patterned_screen(std::uint16_t width, std::uint16_t height) {
  Screen screen;
  screen.width = width;
  screen.height = height;
  screen.pixels.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    screen.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / width * 11) % 256);
  }
  for (std::size_t i = 0; i < display::dac_entries; ++i) {
    screen.dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 7) % 64),
                     static_cast<std::uint8_t>(63 - i % 64)};
  }
  return screen;
}

TEST(SixelImage, DecodesToTheScaledScreenPixelForPixel) {
  const Screen screen = patterned_screen(37, 23);
  const std::vector<display::Extent> sizes = {{37, 23}, {100, 61}, {13, 7},   {1, 1},
                                              {74, 6},  {5, 13},   {640, 481}};
  for (const display::Extent size : sizes) {
    const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
    const Decoded d = decode(display::sixel_image(screen, size));
    ASSERT_EQ(d.error, "") << what;
    EXPECT_EQ(d.width, size.width) << what;
    EXPECT_EQ(d.height, size.height) << what;
    const Screen scaled = display::scaled_screen(screen, size);
    std::array<bool, display::dac_entries> used{};
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < scaled.pixels.size(); ++i) {
      used[scaled.pixels[i]] = true;
      if (d.pixels[i] != scaled.pixels[i]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << what << ": pixels not in their screen index (or not set)";
    for (std::size_t i = 0; i < display::dac_entries; ++i) {
      const auto found = d.registers.find(static_cast<int>(i));
      EXPECT_EQ(found != d.registers.end(), used[i]) << what << ": register " << i;
      if (found == d.registers.end()) continue;
      const auto& dac = screen.dac[i];
      EXPECT_EQ(found->second,
                (Percent{display::sixel_percent(dac.red), display::sixel_percent(dac.green),
                         display::sixel_percent(dac.blue)}))
          << what << ": register " << i;
    }
  }
  EXPECT_EQ(display::sixel_image(screen, {0, 10}), "");
  EXPECT_EQ(display::sixel_image(Screen{}, {10, 10}), "");
}

// Padded to a canvas of whole cells: the picture's pixels as without the canvas, every other pixel
// set, in a register that is black; the picture's registers keep their colours.
TEST(SixelImage, PadsToTheCanvasWithBlackAndLeavesThePictureExact) {
  struct Case {
    const char* what;
    std::uint8_t black_at;  // a DAC entry made black; 0 with `all_used` false: none is black
    bool all_used;          // the picture uses every index
    display::Extent size;
    display::Extent canvas;
  };
  const Case cases[] = {
      {"a black entry of the DAC, unused by the picture", 200, false, {7, 5}, {10, 22}},
      {"no black entry: an unused register made black", 0, false, {14, 10}, {20, 22}},
      {"every index used, none black: the darkest", 0, true, {64, 32}, {70, 44}},
      {"a canvas smaller than the picture pads nothing", 0, false, {14, 10}, {10, 10}},
  };
  for (const Case& c : cases) {
    // A few pixels, which leave most registers unused.
    Screen screen = patterned_screen(7, 5);
    if (c.all_used) {
      screen = patterned_screen(16, 16);
      for (std::size_t i = 0; i < 256; ++i) screen.pixels[i] = static_cast<std::uint8_t>(i);
    }
    // patterned_screen's entry 0 is 0,0,63 and none is black.
    if (c.black_at != 0) screen.dac[c.black_at] = {};
    const Decoded d = decode(display::sixel_image(screen, c.size, c.canvas));
    ASSERT_EQ(d.error, "") << c.what;
    const display::Extent canvas{std::max(c.canvas.width, c.size.width),
                                 std::max(c.canvas.height, c.size.height)};
    ASSERT_EQ(d.width, canvas.width) << c.what;
    ASSERT_EQ(d.height, canvas.height) << c.what;
    const Screen scaled = display::scaled_screen(screen, c.size);
    std::array<bool, display::dac_entries> used{};
    for (const std::uint8_t index : scaled.pixels) used[index] = true;
    std::size_t wrong = 0;
    std::set<int> padding;
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
      for (std::uint32_t x = 0; x < canvas.width; ++x) {
        const int got = d.pixels[std::size_t{y} * canvas.width + x];
        if (x < c.size.width && y < c.size.height) {
          if (got != scaled.pixels[std::size_t{y} * c.size.width + x]) ++wrong;
        } else {
          padding.insert(got);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << c.what << ": the picture's pixels changed";
    if (canvas == c.size) {
      EXPECT_TRUE(padding.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(padding.size(), 1u) << c.what << ": one register pads";
    const int pad = *padding.begin();
    ASSERT_GE(pad, 0) << c.what << ": a pixel left unset";
    const Percent shown = d.registers.at(pad);
    if (c.all_used) {
      const auto sum = [](const platform::DacEntry& e) { return e.red + e.green + e.blue; };
      for (const platform::DacEntry& entry : screen.dac) {
        EXPECT_LE(sum(screen.dac[static_cast<std::size_t>(pad)]), sum(entry)) << c.what;
      }
    } else {
      EXPECT_EQ(shown, (Percent{0, 0, 0})) << c.what << ": the padding is black";
      if (c.black_at != 0) {
        EXPECT_EQ(pad, c.black_at) << c.what;
      }
    }
    // Every register the picture uses shows its DAC entry, the padding's own among them.
    for (std::size_t i = 0; i < display::dac_entries; ++i) {
      if (!used[i]) continue;
      const auto& dac = screen.dac[i];
      EXPECT_EQ(d.registers.at(static_cast<int>(i)),
                (Percent{display::sixel_percent(dac.red), display::sixel_percent(dac.green),
                         display::sixel_percent(dac.blue)}))
          << c.what << ": register " << i;
    }
  }
}

TEST(SixelImage, FlatAreasGoInRepeats) {
  Screen screen;
  screen.width = 2;
  screen.height = 1;
  screen.pixels = {0, 1};
  screen.dac[1] = {63, 63, 63};
  // Left half register 0, right half register 1, one band of six rows.
  EXPECT_EQ(display::sixel_image(screen, {1000, 6}),
            "\x1bP0;1;0q\"1;1;1000;6#0;2;0;0;0#1;2;100;100;100#0!500~$#1!500?!500~\x1b\\");
  // Two bands, the second of two rows only.
  EXPECT_EQ(display::sixel_image(screen, {2, 8}),
            "\x1bP0;1;0q\"1;1;2;8#0;2;0;0;0#1;2;100;100;100#0~$#1?~-#0B$#1?B\x1b\\");
}

// xterm 379 shows a percent as (percent * 65535 / 100) >> 8. These were read off its screen (a
// strip of every percent, screenshot under Xvfb); where rounding percent * 255 / 100 would say
// otherwise, the comment gives that.
TEST(SixelPercent, ShowsAsXtermShowsIt) {
  const std::vector<std::pair<int, int>> seen = {{0, 0},
                                                 {1, 2},
                                                 {9, 23} /* not 22 */,
                                                 {18, 46} /* not 45 */,
                                                 {50, 127} /* not 128 */,
                                                 {99, 253} /* not 252 */,
                                                 {100, 255}};
  for (const auto& [percent, shown] : seen) {
    EXPECT_EQ(display::sixel_percent_to_8bit(static_cast<std::uint8_t>(percent)), shown) << percent;
  }
}

// Every 6-bit component: the percent chosen is the nearest any percent comes to the snapshot's
// 8-bit value, and those a percent cannot reach are exactly these, each one level off.
TEST(SixelPercent, EveryComponentAsNearAsAPercentComes) {
  const std::map<int, int> one_off = {
      {1, 1},   {2, -1},  {4, -1},  {6, -1},  {8, 1},   {9, -1},  {11, -1}, {13, -1},
      {15, 1},  {16, 1},  {18, 1},  {19, -1}, {21, -1}, {23, -1}, {25, 1},  {26, -1},
      {27, 1},  {28, -1}, {30, -1}, {33, -1}, {35, 1},  {36, -1}, {37, 1},  {38, -1},
      {40, -1}, {42, 1},  {44, 1},  {45, -1}, {47, -1}, {48, -1}, {50, -1}, {52, 1},
      {54, 1},  {55, -1}, {57, -1}, {59, -1}, {61, 1},  {62, -1}};
  for (int v = 0; v < 64; ++v) {
    const int wanted = display::dac_to_8bit(static_cast<std::uint8_t>(v));
    const int percent = display::sixel_percent(static_cast<std::uint8_t>(v));
    ASSERT_LE(percent, 100) << v;
    const int shown = display::sixel_percent_to_8bit(static_cast<std::uint8_t>(percent));
    int nearest = 256;
    for (int p = 0; p <= 100; ++p) {
      nearest = std::min(
          nearest, std::abs(display::sixel_percent_to_8bit(static_cast<std::uint8_t>(p)) - wanted));
    }
    EXPECT_EQ(std::abs(shown - wanted), nearest) << v;
    const auto off = one_off.find(v);
    EXPECT_EQ(shown - wanted, off == one_off.end() ? 0 : off->second) << v;
  }
}

}  // namespace
