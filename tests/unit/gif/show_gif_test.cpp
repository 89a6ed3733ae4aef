// The stream reader end to end in process: the colour tables into the DAC, what lies before the
// image descriptor, the descriptor's fields, the scan to the trailer, and files cut short or
// damaged anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gif/byte_source.h"
#include "gif/gif_state.h"
#include "gif/show_gif.h"
#include "platform/graphics.h"
#include "platform/screen.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"

namespace {

using giftest::Bytes;
using giftest::CodeWriter;
using giftest::concat;
using giftest::MemoryFile;
using giftest::screen_row;
using giftest::unpainted;
using platform::DacEntry;

Bytes header(std::uint8_t screen_flags) {
  return {
      'G',          'I',  'F', '8', '9', 'a',  // signature and version
      0x04,         0x00,                      // logical screen width 4
      0x02,         0x00,                      // logical screen height 2
      screen_flags,                            // bit 7: global table; bits 0-2: 2^(n+1) entries
      0x00,                                    // background colour index
      0x00,                                    // pixel aspect ratio
  };
}

// Entries 0 and 1: each component as 8 bits; the DAC keeps the high 6.
const Bytes two_colours = {
    255, 0,   4,    // entry 0: 63 0 1
    3,   252, 128,  // entry 1: 0 63 32
};
const std::array<DacEntry, 2> two_colours_dac = {{{63, 0, 1}, {0, 63, 32}}};

Bytes descriptor(std::uint8_t image_flags, std::uint16_t left = 0, std::uint16_t top = 0) {
  return {
      0x2C,  // image separator
      static_cast<std::uint8_t>(left),
      static_cast<std::uint8_t>(left >> 8),  // left
      static_cast<std::uint8_t>(top),
      static_cast<std::uint8_t>(top >> 8),  // top
      0x04,
      0x00,  // width 4
      0x02,
      0x00,         // height 2
      image_flags,  // bit 7: local table; bit 6: interlaced; bits 0-2: 2^(n+1) entries
  };
}

// Minimum code size 2, one sub-block 8C 2D 59 (the pixels 1 1 1 1 1 2 2 2), block terminator.
const Bytes raster = {0x02, 0x03, 0x8C, 0x2D, 0x59, 0x00};
const Bytes trailer = {0x3B};

const Bytes first_row = {1, 1, 1, 1, 0};
const Bytes second_row = {1, 2, 2, 2, 0};

class ShowGif : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(graphics_.started()); }

  // Shows `file` on a screen that a mode set has just cleared, as in a run of the viewer.
  void show(const Bytes& file) {
    ASSERT_TRUE(start_test_graphics(0));
    MemoryFile memory(file);
    show_gif();
  }

  static std::vector<DacEntry> dac(std::size_t count) {
    const auto& all = platform::screen().dac;
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
  }
  static bool dac_black_from(std::size_t first) {
    const auto& all = platform::screen().dac;
    return std::all_of(all.begin() + static_cast<std::ptrdiff_t>(first), all.end(),
                       [](const DacEntry& e) { return e == DacEntry{}; });
  }

 private:
  TestGraphics graphics_{0};  // 320 x 200
};

TEST_F(ShowGif, LoadsTheGlobalTableAndPaintsTheImageFromTheTopLeft) {
  show(concat({header(0x80), two_colours, descriptor(0x00), raster, trailer}));
  EXPECT_EQ(screen_row(0, 5), first_row);
  EXPECT_EQ(screen_row(1, 5), second_row);
  EXPECT_EQ(dac(2), std::vector<DacEntry>(two_colours_dac.begin(), two_colours_dac.end()));
  EXPECT_TRUE(dac_black_from(2));
}

TEST_F(ShowGif, AFullGlobalTableFillsEveryDacEntry) {
  Bytes table;
  std::vector<DacEntry> expected;
  for (unsigned i = 0; i < 256; ++i) {
    const auto r = static_cast<std::uint8_t>(i), g = static_cast<std::uint8_t>(255 - i),
               b = static_cast<std::uint8_t>(i * 3);
    table.insert(table.end(), {r, g, b});
    expected.push_back({static_cast<std::uint8_t>(r >> 2), static_cast<std::uint8_t>(g >> 2),
                        static_cast<std::uint8_t>(b >> 2)});
  }
  show(concat({header(0x87), table, descriptor(0x00), raster, trailer}));
  EXPECT_EQ(dac(256), expected);
  EXPECT_EQ(screen_row(1, 5), second_row);
}

TEST_F(ShowGif, WithoutAGlobalTableNothingIsReadForItAndTheDacStaysBlack) {
  // The size bits say 256 entries, but bit 7 is clear: the descriptor comes next.
  show(concat({header(0x07), descriptor(0x00), raster, trailer}));
  EXPECT_EQ(screen_row(0, 5), first_row);
  EXPECT_EQ(screen_row(1, 5), second_row);
  EXPECT_TRUE(dac_black_from(0));
}

TEST_F(ShowGif, ExtensionsBeforeTheImageArePassedOverWholeStrayBytesOneByOne) {
  struct Case {
    const char* what;
    Bytes before_image;
  };
  const Case cases[] = {
      {"a comment with a comma", {0x21, 0xFE, 0x04, 'a', ',', ' ', 'b', 0x00}},
      {"a control block with delay and transparent index 44",
       {0x21, 0xF9, 0x04, 0x01, 0x2C, 0x00, 0x2C, 0x00}},
      {"an application block with 44 in its second sub-block",
       {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x2C,
        0x00, 0x00}},
      {"an extension labelled 0x2C", {0x21, 0x2C, 0x01, 0x2C, 0x00}},
      {"an extension with no data", {0x21, 0xFE, 0x00}},
      {"two extensions in a row",
       {0x21, 0xF9, 0x04, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x21, 0xFE, 0x01, ',', 0x00}},
      {"stray bytes that are not extensions", {0x00, 0x3B, 0x99}},
  };
  for (const Case& c : cases) {
    show(concat({header(0x80), two_colours, c.before_image, descriptor(0x00), raster, trailer}));
    EXPECT_EQ(screen_row(0, 5), first_row) << c.what;
    EXPECT_EQ(screen_row(1, 5), second_row) << c.what;
  }
}

TEST_F(ShowGif, ALocalTableIsReadAfterTheDescriptorOverTheEntriesItCovers) {
  const Bytes eight_colours = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40,
                               50, 50, 50, 60, 60, 60, 70, 70, 70, 80, 80, 80};
  const Bytes four_colours = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48};
  struct Case {
    const char* what;
    Bytes file;
    std::vector<DacEntry> expected;
  };
  const Case cases[] = {
      {"two local entries over eight global ones",
       concat({header(0x82), eight_colours, descriptor(0x80), two_colours, raster, trailer}),
       {{63, 0, 1},
        {0, 63, 32},
        {7, 7, 7},
        {10, 10, 10},
        {12, 12, 12},
        {15, 15, 15},
        {17, 17, 17},
        {20, 20, 20}}},
      {"four local entries over two global ones",
       concat({header(0x80), two_colours, descriptor(0x81), four_colours, raster, trailer}),
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}},
      {"a local table and no global one",
       concat({header(0x00), descriptor(0x80), two_colours, raster, trailer}),
       {{63, 0, 1}, {0, 63, 32}}},
  };
  for (const Case& c : cases) {
    show(c.file);
    EXPECT_EQ(dac(c.expected.size()), c.expected) << c.what;
    EXPECT_TRUE(dac_black_from(c.expected.size())) << c.what;
    EXPECT_EQ(screen_row(0, 5), first_row) << c.what;
    EXPECT_EQ(screen_row(1, 5), second_row) << c.what;
  }
}

TEST_F(ShowGif, TheImagePositionIsIgnored) {
  show(concat({header(0x80), two_colours, descriptor(0x00, 5, 3), raster, trailer}));
  EXPECT_EQ(screen_row(0, 5), first_row);
  EXPECT_EQ(screen_row(1, 5), second_row);
  EXPECT_EQ(screen_row(3, 10), Bytes(10, 0));
}

TEST_F(ShowGif, AnInterlacedImageIsPaintedInPassOrder) {
  // A 4 x 4 image whose decoded lines are 1 1 1 1, 2 2 2 2, 3 3 3 3 and 4 4 4 4.
  CodeWriter codes;
  codes.put(256, 9);
  for (unsigned line = 1; line <= 4; ++line) codes.put({line, line, line, line}, 9);
  codes.put(257, 9);
  Bytes image = descriptor(0x40);
  image[7] = 4;  // height 4
  show(concat({header(0x80), two_colours, image, giftest::raster(8, codes), trailer}));
  EXPECT_EQ(screen_row(0, 4), Bytes(4, 1));
  EXPECT_EQ(screen_row(1, 4), Bytes(4, 3));
  EXPECT_EQ(screen_row(2, 4), Bytes(4, 2));
  EXPECT_EQ(screen_row(3, 4), Bytes(4, 4));
}

TEST_F(ShowGif, ReadsOnToTheFirstTrailerByteAfterTheImageWhateverTheImageGave) {
  // A second image (clear code, the pixel 3, end code), then the trailer and two bytes after it.
  const Bytes second_image = concat({descriptor(0x00), {0x02, 0x02, 0x5C, 0x0D, 0x00}});
  const Bytes after = {'X', 'Y'};
  struct Case {
    const char* what;
    Bytes image_raster;
    Bytes rows[2];
  };
  const Case cases[] = {
      {"a first image and a second", raster, {first_row, second_row}},
      {"a minimum code size decode_image refuses",
       {0x00, 0x03, 0x8C, 0x2D, 0x59, 0x00},
       {Bytes(5, 0), Bytes(5, 0)}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start_test_graphics(0));
    MemoryFile memory(concat({header(0x80), two_colours, descriptor(0x00), c.image_raster,
                              second_image, trailer, after}));
    show_gif();
    EXPECT_EQ(screen_row(0, 5), c.rows[0]) << c.what;
    EXPECT_EQ(screen_row(1, 5), c.rows[1]) << c.what;
    EXPECT_EQ(gif::read_byte(), 'X') << c.what;
  }
}

TEST_F(ShowGif, ColourTableBytesPastTheEndOfTheFileCountAsMinusOne) {
  // Four entries announced, four bytes there: -1 shifted right by two is all ones, of which the
  // DAC keeps 63.
  show(concat({header(0x81), {255, 0, 4, 8}}));
  EXPECT_EQ(dac(4), (std::vector<DacEntry>{{63, 0, 1}, {2, 63, 63}, {63, 63, 63}, {63, 63, 63}}));
  EXPECT_TRUE(dac_black_from(4));
  EXPECT_EQ(screen_row(0, 5), Bytes(5, 0));
}

// A small picture that uses every part of the stream: a global table, an extension, a local table,
// interlacing, and raster data in sub-blocks of three bytes.
Bytes small_picture() {
  CodeWriter codes;
  codes.put(256, 9);
  for (unsigned i = 0; i < 24; ++i) codes.put(1 + i % 7, 9);
  codes.put(257, 9);
  Bytes image = descriptor(0xC0);  // local table of two entries, interlaced
  image[5] = 6;                    // width 6
  image[7] = 4;                    // height 4
  return concat({header(0x80),
                 two_colours,
                 {0x21, 0xFE, 0x02, ',', ',', 0x00},
                 image,
                 two_colours,
                 giftest::raster(8, codes, 3),
                 trailer});
}

TEST_F(ShowGif, AFileCutShortAnywherePaintsAPrefixOfItsPicture) {
  const Bytes whole = small_picture();
  show(whole);
  std::vector<Bytes> picture;
  picture.reserve(4);
  for (unsigned y = 0; y < 4; ++y) picture.push_back(screen_row(y, 7));
  ASSERT_EQ(picture[1], (Bytes{6, 7, 1, 2, 3, 4, 0})) << "the second row shows the third line";

  std::size_t painted_before = 0;
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    ASSERT_TRUE(start_test_graphics(0));
    giftest::mark_screen();
    MemoryFile memory{std::span(whole).first(length)};
    show_gif();
    std::size_t painted = 0;
    for (unsigned y = 0; y < 4; ++y) {
      const Bytes row = screen_row(y, 7);
      for (unsigned x = 0; x < 7; ++x) {
        if (row[x] == unpainted) continue;
        ++painted;
        EXPECT_EQ(row[x], picture[y][x]) << "cut at " << length << ", pixel " << x << "," << y;
      }
    }
    EXPECT_GE(painted, painted_before) << "cut at " << length;
    painted_before = painted;
  }
  EXPECT_EQ(painted_before, 24u);
}

// What the DAC holds when the program ends, where a death test can read it.
void print_dac_entry_1() {
  const DacEntry& entry = platform::screen().dac[1];
  std::fprintf(stderr, "entry 1 at the end: %d %d %d\n", entry.red, entry.green, entry.blue);
}

TEST(ShowGifDeathTest, ThePaletteReachesTheDacBeforeTheFirstPixel) {
  // With graphics off the first pixel ends the program: whatever the DAC holds then was loaded
  // before painting began, as it must be for each row to show its colours as it is painted.
  const Bytes file = concat({header(0x80), two_colours, descriptor(0x00), raster, trailer});
  EXPECT_EXIT(
      {
        closegraph();
        platform::screen().dac = {};
        std::atexit(print_dac_entry_1);
        const MemoryFile memory(file);
        show_gif();
      },
      ::testing::ExitedWithCode(255), "entry 1 at the end: 0 63 32");
}

TEST_F(ShowGif, ADamagedFileShowsWhatItsBytesSayTheSameEveryTime) {
  const Bytes whole = small_picture();
  const auto screen_after = [](const Bytes& file) {
    EXPECT_TRUE(start_test_graphics(0));
    MemoryFile memory(file);
    show_gif();
    return std::pair(platform::screen().pixels, platform::screen().dac);
  };
  const auto intact = screen_after(whole);
  // Where the damage lands decides what it may change. The fields the reader passes over (the
  // signature and version, the screen's size, background and aspect, the extension's label, the
  // image's place), the global table (the local one replaces both its entries) and the comment's
  // text change nothing; a byte of the local table changes that one component of the DAC, as the
  // DAC keeps its high six bits.
  constexpr std::size_t local_table = 35;
  const auto passed_over = [](std::size_t at) {
    return at <= 9 || at == 11 || at == 12 || (at >= 13 && at <= 18) || at == 20 || at == 22 ||
           at == 23 || (at >= 26 && at <= 29);
  };
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (std::uint8_t value : {0x00, 0xFF, 0x2C, 0x21, 0x3B, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
      Bytes damaged = whole;
      damaged[at] = value;
      const auto first = screen_after(damaged);
      screen_after(whole);
      EXPECT_EQ(screen_after(damaged), first) << "the same bytes show differently";
      if (passed_over(at)) {
        EXPECT_EQ(first, intact);
      } else if (at >= local_table && at < local_table + 6) {
        auto dac = intact.second;
        const std::size_t entry = (at - local_table) / 3;
        std::uint8_t* components[] = {&dac[entry].red, &dac[entry].green, &dac[entry].blue};
        *components[(at - local_table) % 3] = static_cast<std::uint8_t>(value >> 2);
        EXPECT_EQ(first.first, intact.first) << "the pixels changed with a colour";
        EXPECT_EQ(first.second, dac);
      }
    }
  }
}

}  // namespace
