// The row painter: where each decoded line lands, in plain order and in the four interlace passes,
// for every small height and the largest ones, with lines beyond the height and short lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "gif/gif_state.h"
#include "gif/row_painter.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"

namespace {

using giftest::Bytes;
using giftest::screen_row;
using giftest::unpainted;

class RowPainter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(graphics_.started());
    gif::reset_state();
    giftest::mark_screen();
  }

  void start(std::uint16_t height, bool interlaced) {
    gif::state.image_height = height;
    gif::state.current_row = 0;
    gif::state.interlace_pass = interlaced ? 1 : 0;
  }

  // Paints `rows` lines of three pixels, line k in colour k + 1, and returns the row each one was
  // painted on, checking that its pixels are there.
  std::vector<unsigned> paint_lines(unsigned rows) {
    std::vector<unsigned> painted_at;
    for (unsigned k = 0; k < rows; ++k) {
      const Bytes line(3, static_cast<std::uint8_t>(k + 1));
      const unsigned y = gif::state.current_row;
      EXPECT_EQ(gif::paint_row(line), 0);
      EXPECT_EQ(screen_row(y, 4), (Bytes{line[0], line[0], line[0], unpainted})) << "line " << k;
      painted_at.push_back(y);
    }
    return painted_at;
  }

 private:
  TestGraphics graphics_{0};  // 320 x 200
};

TEST_F(RowPainter, InterlacedLinesLandInPassOrderForEverySmallHeight) {
  const std::vector<std::vector<unsigned>> orders = {
      {},
      {0},
      {0, 1},
      {0, 2, 1},
      {0, 2, 1, 3},
      {0, 4, 2, 1, 3},
      {0, 4, 2, 1, 3, 5},
      {0, 4, 2, 6, 1, 3, 5},
      {0, 4, 2, 6, 1, 3, 5, 7},
      {0, 8, 4, 2, 6, 1, 3, 5, 7},
      {0, 8, 4, 2, 6, 1, 3, 5, 7, 9},
  };
  for (std::size_t height = 0; height < orders.size(); ++height) {
    giftest::mark_screen();
    start(height, true);
    // Two lines more than the height: once all passes are done, every line lands on row 0. At
    // height 0 the first line is on row 0 too, and its advance runs through all four passes.
    std::vector<unsigned> expected = orders[height];
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(paint_lines(height + 2u), expected) << "height " << height;
    EXPECT_EQ(gif::state.interlace_pass, 5) << "height " << height;
    EXPECT_EQ(gif::state.current_row, 0) << "height " << height;
  }
}

TEST_F(RowPainter, InterlacedLinesOfTheTallestImagesTakeEveryRowOnce) {
  for (std::uint16_t height : {17, 200, 65529, 65535}) {
    std::vector<unsigned> expected;
    for (auto [first, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
      for (unsigned y = first; y < height; y += step) expected.push_back(y);
    }
    start(height, true);
    std::vector<unsigned> rows;
    // Empty lines: only the position matters here.
    for (unsigned k = 0; k < height; ++k) {
      rows.push_back(gif::state.current_row);
      gif::paint_row({});
    }
    EXPECT_EQ(rows, expected) << "height " << height;
    EXPECT_EQ(gif::state.interlace_pass, 5) << "height " << height;
  }
}

TEST_F(RowPainter, PlainLinesGoOnDownTheScreenPastTheHeight) {
  start(3, false);
  EXPECT_EQ(paint_lines(5), (std::vector<unsigned>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gif::state.current_row, 5);
  EXPECT_EQ(gif::state.interlace_pass, 0);
}

TEST_F(RowPainter, AShortLinePaintsOnlyItsPixelsAndAdvancesLikeAFullOne) {
  struct Case {
    bool interlaced;
    std::size_t count;
    unsigned next_row;
  };
  const Case cases[] = {{false, 2, 1}, {false, 0, 1}, {true, 2, 8}, {true, 0, 8}};
  for (const Case& c : cases) {
    giftest::mark_screen();
    start(10, c.interlaced);
    const Bytes line = {7, 7, 7, 7};
    gif::paint_row(std::span(line).first(c.count));
    Bytes expected(4, unpainted);
    std::fill_n(expected.begin(), c.count, 7);
    EXPECT_EQ(screen_row(0, 4), expected) << c.count << " pixels";
    EXPECT_EQ(gif::state.current_row, c.next_row) << c.count << " pixels";
  }
}

TEST_F(RowPainter, PixelsBeyondTheScreenAreDropped) {
  start(0, false);
  Bytes line(65535);
  for (std::size_t x = 0; x < line.size(); ++x) line[x] = static_cast<std::uint8_t>(x % 5);
  gif::paint_row(line);
  EXPECT_EQ(screen_row(0, 320), Bytes(line.begin(), line.begin() + 320));
  EXPECT_EQ(screen_row(1, 1), Bytes{unpainted}) << "a long line ran on into the next row";

  gif::state.current_row = 200;
  gif::paint_row(line);
  EXPECT_EQ(gif::state.current_row, 201);
  EXPECT_EQ(screen_row(199, 1), Bytes{unpainted});
}

}  // namespace
