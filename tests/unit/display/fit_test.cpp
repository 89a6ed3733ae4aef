// Where the emulated monitor's picture goes: the aspect rule, fitting a box of cells or pixels,
// the window's whole vertical factor, and the nearest-neighbour source map.
#include <gtest/gtest.h>

#include <ostream>

#include "display/fit.h"

namespace display {
// GoogleTest looks for this name.
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Extent& e, std::ostream* os) {
  *os << e.width << "x" << e.height;
}
}  // namespace display

namespace {

using display::Extent;

TEST(ShownAspect, StretchedModesAreShownAtFourToThreeTheOthersWithSquarePixels) {
  struct Case {
    Extent mode;
    Extent shown;
  };
  const Case cases[] = {
      {{320, 200}, {4, 3}},
      {{640, 400}, {4, 3}},
      {{640, 350}, {4, 3}},
      {{640, 480}, {640, 480}},
      {{800, 600}, {800, 600}},
      {{1024, 768}, {1024, 768}},
      {{1280, 1024}, {1280, 1024}},
      // Near misses of a stretched mode are not stretched.
      {{320, 240}, {320, 240}},
      {{200, 320}, {200, 320}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display::shown_aspect(c.mode), c.shown) << c.mode.width << "x" << c.mode.height;
  }
}

TEST(FitInBox, LargestRectangleOfTheShapeNeitherCroppedNorDistorted) {
  struct Case {
    const char* what;
    Extent aspect;
    Extent box;
    Extent unit;
    Extent fitted;
  };
  const Case cases[] = {
      {"4:3 in 80x24 cells of 1:2, limited by the height", {4, 3}, {80, 24}, {1, 2}, {64, 24}},
      {"4:3 in 40x100 cells of 1:2, limited by the width", {4, 3}, {40, 100}, {1, 2}, {40, 15}},
      {"4:3 in cells the terminal measured at 9x18", {4, 3}, {120, 40}, {9, 18}, {107, 40}},
      {"4:3 on a 1920x1080 pixel box", {4, 3}, {1920, 1080}, {1, 1}, {1440, 1080}},
      {"5:4 square-pixel mode on a 1920x1080 pixel box",
       {1280, 1024},
       {1920, 1080},
       {1, 1},
       {1350, 1080}},
      {"exactly the box's own shape", {640, 480}, {1024, 768}, {1, 1}, {1024, 768}},
      {"a half unit rounds to the nearest", {4, 3}, {10, 10}, {1, 1}, {10, 8}},
      {"a box of one cell still shows one cell", {4, 3}, {1, 1}, {1, 2}, {1, 1}},
      {"a very wide shape keeps at least one row", {1000, 1}, {80, 24}, {1, 2}, {80, 1}},
      {"an empty box shows nothing", {4, 3}, {0, 24}, {1, 2}, {0, 0}},
      {"an empty shape shows nothing", {0, 3}, {80, 24}, {1, 2}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display::fit_in_box(c.aspect, c.box, c.unit), c.fitted) << c.what;
  }
}

TEST(FitInBox, NeverLeavesTheBoxForAnyShape) {
  for (std::uint32_t width = 1; width <= 40; width += 3) {
    for (std::uint32_t height = 1; height <= 40; height += 5) {
      const Extent fitted = display::fit_in_box({width, height}, {80, 24}, {1, 2});
      EXPECT_GE(fitted.width, 1u);
      EXPECT_GE(fitted.height, 1u);
      EXPECT_LE(fitted.width, 80u);
      EXPECT_LE(fitted.height, 24u);
      // One side always fills the box.
      EXPECT_TRUE(fitted.width == 80 || fitted.height == 24) << width << ":" << height;
    }
  }
}

TEST(WindowFit, LargestWholeVerticalFactorThatFitsTheDesktop) {
  struct Case {
    const char* what;
    Extent mode;
    Extent room;
    Extent size;
    std::uint32_t factor;
  };
  const Case cases[] = {
      {"320x200 at 4:3 on 1280x1024: 800 rows, 1067 columns",
       {320, 200},
       {1280, 1024},
       {1067, 800},
       4},
      {"640x480 on 1280x1024: twice", {640, 480}, {1280, 1024}, {1280, 960}, 2},
      {"the width can be what stops the factor", {640, 480}, {1000, 1024}, {640, 480}, 1},
      {"640x400 at 4:3 on 1024x768: once, 533 columns", {640, 400}, {1024, 768}, {533, 400}, 1},
      {"640x350 at 4:3 on 1920x1080: three times", {640, 350}, {1920, 1080}, {1400, 1050}, 3},
      {"exactly the desktop", {1024, 768}, {1024, 768}, {1024, 768}, 1},
      {"too big for the desktop: shrunk to fit, factor 0",
       {1280, 1024},
       {1024, 768},
       {960, 768},
       0},
      {"a wide mode too wide even at factor 1", {1280, 1024}, {1000, 2000}, {1000, 800}, 0},
      {"no room", {320, 200}, {0, 0}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    const display::WindowFit fit = display::window_fit(c.mode, c.room);
    EXPECT_EQ(fit.size, c.size) << c.what;
    EXPECT_EQ(fit.factor, c.factor) << c.what;
    if (fit.factor > 0) {
      EXPECT_EQ(fit.size.height, c.mode.height * fit.factor) << c.what;
    }
  }
}

TEST(NearestSource, EachDestinationPixelShowsTheSourcePixelUnderItsCentre) {
  // Same size: the identity.
  for (std::uint32_t at = 0; at < 7; ++at) EXPECT_EQ(display::nearest_source(at, 7, 7), at);
  // Twice as large: every source pixel twice.
  const std::uint32_t doubled[] = {0, 0, 1, 1, 2, 2};
  for (std::uint32_t at = 0; at < 6; ++at)
    EXPECT_EQ(display::nearest_source(at, 6, 3), doubled[at]);
  // Half as large: the second of each pair, the one under the centre.
  const std::uint32_t halved[] = {1, 3, 5};
  for (std::uint32_t at = 0; at < 3; ++at) EXPECT_EQ(display::nearest_source(at, 3, 6), halved[at]);
  // 320 columns over 1067: the first and last columns are the first and last source columns,
  // and no source column is skipped when enlarging.
  std::uint32_t previous = 0;
  for (std::uint32_t at = 0; at < 1067; ++at) {
    const std::uint32_t source = display::nearest_source(at, 1067, 320);
    ASSERT_LT(source, 320u);
    ASSERT_LE(source - previous, 1u) << at;
    previous = source;
  }
  EXPECT_EQ(display::nearest_source(0, 1067, 320), 0u);
  EXPECT_EQ(display::nearest_source(1066, 1067, 320), 319u);
  // The widest sides a terminal reports do not overflow.
  EXPECT_EQ(display::nearest_source(65534, 65535, 65535), 65534u);
}

}  // namespace
