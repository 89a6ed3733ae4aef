// Where the emulated monitor's picture goes: the aspect rule, fitting a box of cells or pixels,
// the one size rule for every display, and the nearest-neighbour source map.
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

TEST(FitPicture, LargestWholeMultipleOfTheSmallestSizeThatShowsEveryPixel) {
  struct Case {
    const char* what;
    Extent mode;
    Extent room;
    Extent unit;
    Extent size;
  };
  const Case cases[] = {
      // The window on a desktop.
      {"640x400 at 4:3 on 1366x768: every column, not 533",
       {640, 400},
       {1366, 768},
       {1, 1},
       {640, 480}},
      {"640x350 at 4:3 on 1366x768", {640, 350}, {1366, 768}, {1, 1}, {640, 480}},
      {"640x350 at 4:3 on 1920x1080: twice the base",
       {640, 350},
       {1920, 1080},
       {1, 1},
       {1280, 960}},
      {"320x200 at 4:3 on 1366x768: three columns each, not 1024 wide",
       {320, 200},
       {1366, 768},
       {1, 1},
       {960, 720}},
      {"320x200 at 4:3 on 1600x1200: whole factors both ways, 5 and 6",
       {320, 200},
       {1600, 1200},
       {1, 1},
       {1600, 1200}},
      {"640x480 on 1280x1024: twice", {640, 480}, {1280, 1024}, {1, 1}, {1280, 960}},
      {"the width can be what stops the factor", {640, 480}, {1000, 1024}, {1, 1}, {640, 480}},
      {"exactly the desktop", {1024, 768}, {1024, 768}, {1, 1}, {1024, 768}},
      {"800x600 on 1366x768: once, not 1024x768", {800, 600}, {1366, 768}, {1, 1}, {800, 600}},
      // A terminal's pixels.
      {"640x480 in 1200x880 pixels: once, not 1.125 times",
       {640, 480},
       {1200, 880},
       {1, 1},
       {640, 480}},
      {"320x200 in 600x507 pixels: the base, not shrunk",
       {320, 200},
       {600, 507},
       {1, 1},
       {320, 240}},
      {"1024x768 under a 1000-pixel sixel limit: shrunk",
       {1024, 768},
       {1000, 1000},
       {1, 1},
       {1000, 750}},
      {"1280x1024 on 1024x768: shrunk to fit", {1280, 1024}, {1024, 768}, {1, 1}, {960, 768}},
      {"640x400 a column short of the base: shrunk", {640, 400}, {639, 2000}, {1, 1}, {639, 479}},
      {"320x200 a row short of the base: shrunk", {320, 200}, {2000, 239}, {1, 1}, {319, 239}},
      // A terminal's cells, about twice as high as wide.
      {"320x200 on 80x24 cells of 1:2: shrunk as ever", {320, 200}, {80, 24}, {1, 2}, {64, 24}},
      {"320x200 on 1200x300 cells of 1:2: a cell a row",
       {320, 200},
       {1200, 300},
       {1, 2},
       {533, 200}},
      {"640x480 on 1400x500 cells of 1:2: a cell a row",
       {640, 480},
       {1400, 500},
       {1, 2},
       {1280, 480}},
      {"no room", {320, 200}, {0, 0}, {1, 1}, {0, 0}},
      {"no mode", {0, 0}, {1366, 768}, {1, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display::fit_picture(c.mode, c.room, c.unit), c.size) << c.what;
  }
}

// Every mode of the driver in rooms of many sizes: never out of the room, the shown aspect within
// a unit's rounding, and, whenever the base fits, every source column and row shown with a whole
// factor along the base's axis.
TEST(FitPicture, FitsKeepsTheAspectAndDropsNoPixelWhereTheRoomAllows) {
  const Extent modes[] = {{320, 200}, {640, 400}, {640, 350}, {640, 480}, {800, 600}, {1024, 768}};
  for (const Extent mode : modes) {
    const Extent aspect = display::shown_aspect(mode);
    const bool width_based =
        std::uint64_t{mode.width} * aspect.height >= std::uint64_t{mode.height} * aspect.width;
    const Extent base =
        width_based
            ? Extent{mode.width, (mode.width * aspect.height + aspect.width / 2) / aspect.width}
            : Extent{(mode.height * aspect.width + aspect.height / 2) / aspect.height, mode.height};
    for (std::uint32_t width = 200; width <= 2600; width += 37) {
      for (std::uint32_t height = 150; height <= 1700; height += 41) {
        const Extent size = display::fit_picture(mode, {width, height});
        SCOPED_TRACE(testing::Message()
                     << mode.width << "x" << mode.height << " in " << width << "x" << height << ": "
                     << size.width << "x" << size.height);
        ASSERT_GE(size.width, 1u);
        ASSERT_GE(size.height, 1u);
        ASSERT_LE(size.width, width);
        ASSERT_LE(size.height, height);
        // |w / h - a / b| within half a unit of the rounded side.
        const double shown = double(size.width) / size.height;
        const double wanted = double(aspect.width) / aspect.height;
        ASSERT_NEAR(shown, wanted, wanted / std::min(size.width, size.height) + 1e-9);
        if (base.width <= width && base.height <= height) {
          ASSERT_GE(size.width, mode.width);
          ASSERT_GE(size.height, mode.height);
          if (width_based) {
            ASSERT_EQ(size.width % mode.width, 0u);
          }
          if (!width_based || aspect == mode) {
            ASSERT_EQ(size.height % mode.height, 0u);
          }
          if (aspect == mode) {
            ASSERT_EQ(size.width / mode.width, size.height / mode.height);
          }
          // The next multiple would not have fitted.
          const std::uint32_t factor =
              width_based ? size.width / base.width : size.height / base.height;
          ASSERT_TRUE(base.width * (factor + 1) > width || base.height * (factor + 1) > height);
        } else {
          // Shrunk: one side fills the room.
          ASSERT_TRUE(size.width == width || size.height == height);
        }
      }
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
