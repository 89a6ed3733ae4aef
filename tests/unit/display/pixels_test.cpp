// The screen turned into real pixels: DAC colours widened to 8 bits, nearest-neighbour scaling,
// and the black border around a picture that does not fill its canvas.
#include <gtest/gtest.h>

#include <vector>

#include "display/pixels.h"

namespace {

using display::Screen;

Screen screen_of(std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> pixels) {
  Screen screen;
  screen.width = width;
  screen.height = height;
  screen.pixels = std::move(pixels);
  return screen;
}

TEST(ArgbColours, EachSixBitComponentReachesTheFullEightBitRange) {
  Screen screen;
  screen.dac[0] = {0, 0, 0};
  screen.dac[1] = {63, 63, 63};
  screen.dac[2] = {1, 2, 3};
  screen.dac[3] = {32, 16, 48};
  screen.dac[255] = {63, 0, 31};
  const auto colours = display::argb_colours(screen);
  EXPECT_EQ(colours[0], 0xFF000000u);
  EXPECT_EQ(colours[1], 0xFFFFFFFFu);  // 63 is 255, not 252
  EXPECT_EQ(colours[2], 0xFF04080Cu);
  EXPECT_EQ(colours[3], 0xFF8241C3u);  // 32 -> 130, 16 -> 65, 48 -> 195
  EXPECT_EQ(colours[255], 0xFFFF007Du);
  EXPECT_EQ(colours[4], 0xFF000000u);  // untouched entries are black, opaque
}

TEST(ScaledScreen, EnlargesIntoBlocksAndKeepsTheDac) {
  Screen screen = screen_of(2, 2, {1, 2, 3, 4});
  screen.dac[3] = {10, 20, 30};
  const Screen scaled = display::scaled_screen(screen, {4, 6});
  ASSERT_EQ(scaled.width, 4);
  ASSERT_EQ(scaled.height, 6);
  const std::vector<std::uint8_t> expected{
      1, 1, 2, 2,  //
      1, 1, 2, 2,  //
      1, 1, 2, 2,  //
      3, 3, 4, 4,  //
      3, 3, 4, 4,  //
      3, 3, 4, 4,  //
  };
  EXPECT_EQ(scaled.pixels, expected);
  EXPECT_EQ(scaled.dac[3], screen.dac[3]);
}

TEST(ScaledScreen, ShrinksByTakingPixelsNeverByMixingThem) {
  const Screen screen = screen_of(4, 2, {10, 11, 12, 13, 20, 21, 22, 23});
  const Screen scaled = display::scaled_screen(screen, {2, 1});
  EXPECT_EQ(scaled.pixels, (std::vector<std::uint8_t>{21, 23}));
}

TEST(ScaledScreen, AScreenWithoutItsPixelsGivesAnEmptyPicture) {
  const Screen short_of_pixels = screen_of(4, 4, {1, 2, 3});
  EXPECT_TRUE(display::scaled_screen(short_of_pixels, {8, 8}).pixels.empty());
  const Screen no_mode;
  EXPECT_TRUE(display::scaled_screen(no_mode, {8, 8}).pixels.empty());
}

TEST(ScaledRgba, PicturePlacedTopLeftOnAnOpaqueBlackCanvas) {
  Screen screen = screen_of(1, 1, {7});
  screen.dac[7] = {63, 32, 0};
  const std::vector<std::uint8_t> rgba = display::scaled_rgba(screen, {2, 1}, {3, 2});
  const std::vector<std::uint8_t> expected{
      255, 130, 0, 255, 255, 130, 0, 255, 0, 0, 0, 255,  //
      0,   0,   0, 255, 0,   0,   0, 255, 0, 0, 0, 255,  //
  };
  EXPECT_EQ(rgba, expected);
}

TEST(ScaledRgba, APictureLargerThanTheCanvasIsCutToIt) {
  const Screen screen = screen_of(1, 1, {0});
  EXPECT_EQ(display::scaled_rgba(screen, {50, 50}, {2, 2}).size(), 2u * 2u * 4u);
}

}  // namespace
