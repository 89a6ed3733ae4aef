// What a mode set leaves in the DAC, and console text drawn into the screen as the BIOS's teletype
// drew it: cells of the font's own glyphs, line feeds, wrapping at the right edge and scrolling at
// the bottom.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/bios.h"
#include "platform/screen.h"
#include "platform/text_screen.h"
#include "support/console_font.h"
#include "support/graphics_fixture.h"

namespace {

using platform::DacEntry;

TEST(DefaultPalette, IsTheVgaBiosTableAndAModeSetLoadsIt) {
  const auto& palette = platform::vga_default_palette();
  // Entries as the VGA BIOS's table holds them, 6 bits each.
  const std::vector<std::pair<std::size_t, DacEntry>> known = {
      {0, {0, 0, 0}},      {1, {0, 0, 42}},     {2, {0, 42, 0}},    {4, {42, 0, 0}},
      {6, {42, 21, 0}},    {7, {42, 42, 42}},   {8, {21, 21, 21}},  {9, {21, 21, 63}},
      {14, {63, 63, 21}},  {15, {63, 63, 63}},  {16, {0, 0, 0}},    {17, {5, 5, 5}},
      {24, {28, 28, 28}},  {31, {63, 63, 63}},  {32, {0, 0, 63}},   {33, {16, 0, 63}},
      {36, {63, 0, 63}},   {37, {63, 0, 47}},   {40, {63, 0, 0}},   {42, {63, 31, 0}},
      {44, {63, 63, 0}},   {45, {47, 63, 0}},   {48, {0, 63, 0}},   {52, {0, 63, 63}},
      {55, {0, 16, 63}},   {56, {31, 31, 63}},  {80, {45, 45, 63}}, {104, {0, 0, 28}},
      {128, {14, 14, 28}}, {152, {20, 20, 28}}, {176, {0, 0, 16}},  {200, {8, 8, 16}},
      {224, {11, 11, 16}}, {247, {11, 12, 16}}, {248, {0, 0, 0}},   {255, {0, 0, 0}},
  };
  for (const auto& [index, entry] : known) EXPECT_EQ(palette[index], entry) << "entry " << index;
  EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), [](const DacEntry& e) {
    return e.red <= 63 && e.green <= 63 && e.blue <= 63;
  }));

  TestGraphics graphics(0);
  ASSERT_TRUE(graphics.started());
  EXPECT_EQ(platform::screen().dac, palette);
}

class TextScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    std::optional<ConsoleFont> read = read_console_font(why);
    ASSERT_TRUE(read.has_value()) << why;
    font_ = std::move(*read);
    ASSERT_TRUE(graphics_.started());
  }

  // Cell (column, row) holds the glyph of `c` in the text colour on index 0, the whole cell.
  ::testing::AssertionResult cell_is(unsigned column, unsigned row, char c) const {
    const platform::Screen& s = platform::screen();
    const auto& glyph = font_.glyphs.at(static_cast<unsigned char>(c));
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        const unsigned want = (glyph[y] & (0x80 >> x)) ? platform::text_colour : 0;
        const unsigned got = s.at(column * 8 + x, row * 16 + y);
        if (got != want) {
          return ::testing::AssertionFailure()
                 << "cell " << column << "," << row << " pixel " << x << "," << y << " is " << got
                 << ", not " << want << " of '" << c << "'";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  ConsoleFont font_;
  TestGraphics graphics_{0};  // 320 x 200: 40 columns, 12 rows of text and 8 pixel rows left
};

TEST_F(TextScreen, DrawsWholeCellsFromTheTopLeftAndALineFeedStartsTheNextLine) {
  // What was on the screen under a character is gone: the BIOS wrote the whole cell.
  std::fill(platform::screen().pixels.begin(), platform::screen().pixels.end(), 9);
  platform::text_screen_write("Ab\nc");
  EXPECT_TRUE(cell_is(0, 0, 'A'));
  EXPECT_TRUE(cell_is(1, 0, 'b'));
  EXPECT_TRUE(cell_is(0, 1, 'c'));
  EXPECT_EQ(platform::screen().at(16, 0), 9) << "past the text, the screen is untouched";
  EXPECT_EQ(platform::screen().at(8, 16), 9);
  // A carriage return goes back to the start of the line; text written later goes on from the
  // cursor.
  platform::text_screen_write("\rd");
  EXPECT_TRUE(cell_is(0, 1, 'd'));
}

TEST_F(TextScreen, WrapsAtTheRightEdge) {
  platform::text_screen_write(std::string(40, 'x') + "yz");
  EXPECT_TRUE(cell_is(39, 0, 'x'));
  EXPECT_TRUE(cell_is(0, 1, 'y'));
  EXPECT_TRUE(cell_is(1, 1, 'z'));
}

TEST_F(TextScreen, ScrollsUpALineWhenTheTextReachesTheBottom) {
  auto& pixels = platform::screen().pixels;
  // The 8 pixel rows under the last whole line of text are no part of the text.
  std::fill(pixels.begin() + 192 * 320, pixels.end(), 5);
  platform::text_screen_write("A\nB" + std::string(10, '\n') + "C");
  EXPECT_TRUE(cell_is(0, 11, 'C'));
  EXPECT_TRUE(cell_is(0, 0, 'A')) << "the screen scrolled too early";
  platform::text_screen_write("\nD");
  EXPECT_TRUE(cell_is(0, 0, 'B'));
  EXPECT_TRUE(cell_is(0, 10, 'C'));
  EXPECT_TRUE(cell_is(0, 11, 'D'));
  EXPECT_TRUE(cell_is(1, 11, ' ')) << "the new bottom line is not blank";
  EXPECT_TRUE(std::all_of(pixels.begin() + 192 * 320, pixels.end(), [](auto p) { return p == 5; }));
}

TEST_F(TextScreen, AModeSetPutsTheCursorBackAtTheTopLeft) {
  platform::text_screen_write("\n\nabc");
  ASSERT_TRUE(start_test_graphics(0));
  platform::text_screen_write("e");
  EXPECT_TRUE(cell_is(0, 0, 'e'));
  EXPECT_TRUE(cell_is(0, 2, ' ')) << "the mode set cleared the screen";
}

}  // namespace
