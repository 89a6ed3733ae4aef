// The LZW decompressor on raw code streams: the table as it is built, cleared and filled, the code
// width as it grows, the odd first codes and codes past the table, the lines it hands to paint_row,
// and raster data that breaks off or loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "gif/byte_source.h"
#include "gif/decompressor.h"
#include "gif/gif_state.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"

namespace {

using giftest::Bytes;
using giftest::CodeWriter;
using giftest::MemoryFile;
using giftest::screen_row;
using giftest::unpainted;

class Decompressor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(graphics_.started()); }

  // Decodes `data` (minimum code size byte and sub-blocks) from fresh state onto a marked screen.
  gif::DecodeResult decode(const Bytes& data, std::uint16_t line_width) {
    MemoryFile file(data);
    giftest::mark_screen();
    return gif::decode_image(line_width);
  }

 private:
  TestGraphics graphics_{0};  // 320 x 200
};

// The widths a decoder reads at while every code but the first after a clear makes a table entry.
struct WidthSchedule {
  unsigned next_slot;
  unsigned width() const { return std::min(12u, static_cast<unsigned>(std::bit_width(next_slot))); }
  void entry() {
    if (next_slot < 4096) ++next_slot;
  }
};

// The codes 4 1 6 6 at 3 bits and 2 9 5 at 4 bits: a clear code, the pixel 1, twice a code that is
// next_slot as it arrives, the pixel 2, next_slot again, the end code.
const Bytes example_raster = {0x02, 0x03, 0x8C, 0x2D, 0x59, 0x00};

TEST_F(Decompressor, DecodesTheExampleIntoTwoLinesAndItsTable) {
  ASSERT_EQ(decode(example_raster, 4), gif::decode_done);
  EXPECT_EQ(screen_row(0, 5), (Bytes{1, 1, 1, 1, unpainted}));
  EXPECT_EQ(screen_row(1, 5), (Bytes{1, 2, 2, 2, unpainted}));
  EXPECT_EQ(screen_row(2, 1), Bytes{unpainted});
  EXPECT_EQ(gif::state.current_row, 2);
  EXPECT_EQ(gif::state.next_slot, 10);
  EXPECT_EQ(gif::state.code_width, 4);
  // Slot: prefix code, suffix pixel.
  const std::pair<int, int> slots[] = {{1, 1}, {6, 1}, {6, 2}, {2, 2}};
  for (int slot = 6; slot < 10; ++slot) {
    EXPECT_EQ(gif::state.prefix_table[slot], slots[slot - 6].first) << "slot " << slot;
    EXPECT_EQ(gif::state.suffix_table[slot], slots[slot - 6].second) << "slot " << slot;
  }
}

TEST_F(Decompressor, ClearCodesInARowAndDataWithoutAFirstClearDecodeAsOneClear) {
  struct Case {
    const char* what;
    CodeWriter codes;
    unsigned next_slot_after;
  };
  const Case cases[] = {
      {"no clear code first", CodeWriter().put({1, 6, 6}, 3).put({2, 9, 5}, 4), 10},
      {"three clear codes first", CodeWriter().put({4, 4, 4, 1, 6, 6}, 3).put({2, 9, 5}, 4), 10},
      // After the third code the width is 4; the clear code brings it back to 3 for the next one.
      {"two clear codes after the width grew",
       CodeWriter().put({4, 1, 6, 6}, 3).put(4, 4).put({4, 2, 6, 5}, 3), 7},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(decode(giftest::raster(2, c.codes), 4), gif::decode_done) << c.what;
    EXPECT_EQ(screen_row(0, 4), (Bytes{1, 1, 1, 1})) << c.what;
    EXPECT_EQ(screen_row(1, 4), (Bytes{1, 2, 2, 2})) << c.what;
    EXPECT_EQ(gif::state.next_slot, c.next_slot_after) << c.what;
    // Had the first code made an entry, slot 6 would be 0 followed by 1.
    EXPECT_EQ(gif::state.prefix_table[6], c.next_slot_after == 10 ? 1 : 2) << c.what;
  }
}

TEST_F(Decompressor, AnEndCodeBeforeAnyPixelPaintsNothing) {
  const CodeWriter streams[] = {CodeWriter().put({4, 5}, 3), CodeWriter().put(5, 3),
                                CodeWriter().put({4, 4, 5}, 3)};
  for (const CodeWriter& codes : streams) {
    ASSERT_EQ(decode(giftest::raster(2, codes), 4), gif::decode_done);
    EXPECT_EQ(screen_row(0, 4), Bytes(4, unpainted));
    EXPECT_EQ(gif::state.current_row, 0) << "paint_row was called";
  }
}

TEST_F(Decompressor, AFirstCodeAfterAClearThatNamesASlotIsThePixelZero) {
  for (unsigned first : {6u, 7u}) {
    // 0 stands in for the first code and becomes old_code: the code 1 then makes slot 6 = 0 1.
    const CodeWriter codes = CodeWriter().put({4, first, 1, 6}, 3).put(5, 4);
    ASSERT_EQ(decode(giftest::raster(2, codes), 4), gif::decode_done) << first;
    EXPECT_EQ(screen_row(0, 4), (Bytes{0, 1, 0, 1})) << first;
    EXPECT_EQ(gif::state.prefix_table[6], 0) << first;
    EXPECT_EQ(gif::state.suffix_table[6], 1) << first;
  }
}

TEST_F(Decompressor, ACodeAboveNextSlotDecodesAsNextSlotAndBecomesOldCode) {
  // The example with its code 9 (next_slot as it arrives) replaced, then the pixel 1.
  for (unsigned code : {9u, 13u, 15u}) {
    const CodeWriter codes = CodeWriter().put({4, 1, 6, 6}, 3).put({2, code, 1, 5}, 4);
    ASSERT_EQ(decode(giftest::raster(2, codes), 4), gif::decode_done) << code;
    EXPECT_EQ(screen_row(0, 4), (Bytes{1, 1, 1, 1})) << code;
    EXPECT_EQ(screen_row(1, 4), (Bytes{1, 2, 2, 2})) << code;
    EXPECT_EQ(screen_row(2, 2), (Bytes{1, unpainted})) << code;
    EXPECT_EQ(gif::state.prefix_table[10], code) << "the entry after code " << code;
  }
}

TEST_F(Decompressor, TheWidthGrowsAfterTheCodeThatFillsTheLastSlotOfTheWidth) {
  // Minimum code size 8: 9-bit codes until the one that fills slot 511 (the 255th after the
  // clear, since the first makes no entry), 10-bit codes from the next one on.
  CodeWriter codes;
  codes.put(256, 9);
  Bytes expected;
  for (unsigned i = 0; i < 255; ++i) {
    const auto pixel = static_cast<std::uint8_t>(i * 37 + 11);
    codes.put(pixel, 9);
    expected.push_back(pixel);
  }
  codes.put(0xAB, 10).put(257, 10);
  expected.push_back(0xAB);
  ASSERT_EQ(decode(giftest::raster(8, codes), 256), gif::decode_done);
  EXPECT_EQ(screen_row(0, 256), expected);
  EXPECT_EQ(gif::state.code_width, 10);
  EXPECT_EQ(gif::state.next_slot, 513);
}

TEST_F(Decompressor, AFullTableTakesNoEntryAndDecodesAt12BitsUntilAClearCode) {
  // Literal codes only, at minimum code size 2: slot s gets the pixels of the codes s - 6, s - 5.
  const auto literal = [](unsigned j) { return (j * 3 + j / 5) % 4; };
  CodeWriter codes;
  Bytes expected;
  WidthSchedule schedule{6};
  codes.put(4, 3);
  for (unsigned j = 0; j < 4091; ++j) {
    codes.put(literal(j), schedule.width());
    expected.push_back(static_cast<std::uint8_t>(literal(j)));
    if (j > 0) schedule.entry();
  }
  ASSERT_EQ(schedule.next_slot, 4096u);
  const Bytes slot_4095 = {static_cast<std::uint8_t>(literal(4089)),
                           static_cast<std::uint8_t>(literal(4090))};
  // Full: slot 4095, a pixel, slot 4095 again, all at 12 bits; then a clear code at 12 bits, and
  // the pixel 3 and slot 6 (made from it) at 3 bits.
  codes.put({4095, 2, 4095, 4}, 12).put({3, 6, 5}, 3);
  expected.insert(expected.end(), slot_4095.begin(), slot_4095.end());
  expected.push_back(2);
  expected.insert(expected.end(), slot_4095.begin(), slot_4095.end());
  expected.insert(expected.end(), {3, 3, 3});

  ASSERT_EQ(decode(giftest::raster(2, codes), 64), gif::decode_done);
  Bytes painted;
  for (unsigned y = 0; y * 64 < expected.size(); ++y) {
    const Bytes row = screen_row(y, 64);
    painted.insert(painted.end(), row.begin(), row.end());
  }
  painted.resize(expected.size());
  EXPECT_EQ(painted, expected);
  for (unsigned slot = 7; slot < 4096; ++slot) {
    ASSERT_EQ(gif::state.prefix_table[slot], literal(slot - 6)) << "slot " << slot;
    ASSERT_EQ(gif::state.suffix_table[slot], literal(slot - 5)) << "slot " << slot;
  }
  EXPECT_EQ(gif::state.prefix_table[6], 3);
  EXPECT_EQ(gif::state.suffix_table[6], 3);
  EXPECT_EQ(gif::state.next_slot, 7);
  EXPECT_EQ(gif::state.code_width, 3);
}

TEST_F(Decompressor, TheLongestValidStringIsUnwoundWhole) {
  // The pixel 3, then every slot as it becomes next_slot: strings of 2, 3, ... 4091 threes, 1 +
  // (2 + ... + 4091) = 8370186 pixels in all, which fill 2043 lines of 4096 and 2058 pixels of
  // one more. A string a pixel short or long anywhere moves where the last line ends.
  CodeWriter codes;
  WidthSchedule schedule{6};
  codes.put(4, 3).put(3, 3);
  for (unsigned slot = 6; slot < 4096; ++slot) {
    codes.put(slot, schedule.width());
    schedule.entry();
  }
  codes.put(5, 12);
  ASSERT_EQ(decode(giftest::raster(2, codes), 4096), gif::decode_done);
  EXPECT_EQ(gif::state.next_slot, 4096);
  EXPECT_EQ(gif::state.current_row, 2044) << "2043 whole lines and a shorter one";
  EXPECT_EQ(screen_row(199, 320), Bytes(320, 3));
}

TEST_F(Decompressor, TheEndCodeEndsTheReadingAtItsOwnSubBlock) {
  // The end code fills the last bits of its sub-block: what follows in the file, the block
  // terminator and the trailer, is left for the stream reader.
  CodeWriter codes;
  codes.put({4, 1, 6, 6}, 3).put({2, 9, 5}, 4);  // 24 bits: three whole bytes
  const Bytes data = giftest::concat({giftest::raster(2, codes), {0x3B}});
  ASSERT_EQ(decode(data, 4), gif::decode_done);
  EXPECT_EQ(gif::read_byte(), 0x00) << "the block terminator";
  EXPECT_EQ(gif::read_byte(), 0x3B) << "the trailer";
  EXPECT_EQ(gif::read_byte(), -1);
}

TEST_F(Decompressor, FullLinesThenWhatIsLeftAsAShorterLine) {
  struct Case {
    unsigned pixels;
    std::uint16_t width;
    std::vector<unsigned> counts;  // pixels painted on each row
  };
  const Case cases[] = {
      {10, 4, {4, 4, 2}},
      {8, 4, {4, 4}},
      {3, 5, {3}},
      {1, 1, {1}},
  };
  for (const Case& c : cases) {
    CodeWriter codes;
    codes.put(256, 9);
    for (unsigned i = 0; i < c.pixels; ++i) codes.put(i + 1, 9);
    codes.put(257, 9);
    ASSERT_EQ(decode(giftest::raster(8, codes), c.width), gif::decode_done);
    unsigned next = 1;
    for (unsigned y = 0; y < c.counts.size(); ++y) {
      Bytes expected(c.width + 2u, unpainted);
      for (unsigned x = 0; x < c.counts[y]; ++x) expected[x] = static_cast<std::uint8_t>(next++);
      EXPECT_EQ(screen_row(y, c.width + 2u), expected) << c.pixels << " pixels, row " << y;
    }
    EXPECT_EQ(gif::state.current_row, c.counts.size()) << c.pixels << " pixels: rows painted";
  }
}

TEST_F(Decompressor, LinesUpTo65535PixelsArePaintedWhole) {
  for (std::uint16_t width : {32767, 32768, 40000, 65535}) {
    // Each pixel as a clear code and a literal, so the stream stays simple at any width.
    CodeWriter codes;
    for (unsigned x = 0; x < width; ++x) codes.put({4, x % 4}, 3);
    codes.put(5, 3);
    ASSERT_EQ(decode(giftest::raster(2, codes), width), gif::decode_done) << width;
    Bytes expected(320);
    for (unsigned x = 0; x < 320; ++x) expected[x] = static_cast<std::uint8_t>(x % 4);
    EXPECT_EQ(screen_row(0, 320), expected) << width;
    EXPECT_EQ(gif::state.current_row, 1) << width;
  }
}

TEST_F(Decompressor, AcceptsMinimumCodeSize9WithLiteralsFromTheLow8Bits) {
  const CodeWriter codes = CodeWriter().put({512, 300, 44, 513}, 10);
  ASSERT_EQ(decode(giftest::raster(9, codes), 2), gif::decode_done);
  EXPECT_EQ(screen_row(0, 2), (Bytes{44, 44}));
  EXPECT_EQ(gif::state.clear_code, 512);
  EXPECT_EQ(gif::state.end_code, 513);
  EXPECT_EQ(gif::state.code_width, 10);
}

TEST_F(Decompressor, RefusesAnImageItCannotStartAndReadsNoFurther) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint16_t width;
    int byte_after;
  };
  const Case cases[] = {
      {"no minimum code size", {}, 4, -1},
      {"minimum code size 0", {0x00, 0x03}, 4, 0x03},
      {"minimum code size 1", {0x01, 0x03}, 4, 0x03},
      {"minimum code size 10", {0x0A, 0x03}, 4, 0x03},
      {"minimum code size 255", {0xFF, 0x03}, 4, 0x03},
      {"a line width of 0", example_raster, 0, 0x03},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    giftest::mark_screen();
    EXPECT_EQ(gif::decode_image(c.width), gif::decode_not_started) << c.what;
    EXPECT_EQ(gif::read_byte(), c.byte_after) << c.what;
    EXPECT_EQ(screen_row(0, 4), Bytes(4, unpainted)) << c.what;
    EXPECT_EQ(gif::state.current_row, 0) << c.what;
  }
}

TEST_F(Decompressor, DataThatBreaksOffEndsTheImageWithItsPixelsPainted) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint16_t width;
    std::vector<Bytes> rows;  // the screen afterwards, one more pixel than the width
    int byte_after;
  };
  const Case cases[] = {
      // The first sub-block holds the codes 4 1 and two bits of the next; the second is cut short.
      {"the end of the file",
       {0x02, 0x01, 0x8C, 0x02, 0x2D},
       4,
       {{1, unpainted, unpainted, unpainted, unpainted}},
       -1},
      {"a block terminator before the end code",
       {0x02, 0x01, 0x8C, 0x00, 0x3B},
       4,
       {{1, unpainted, unpainted, unpainted, unpainted}},
       0x3B},
      // 4 1 7 1 at 3 bits, then 7 at 4 bits: the code 7 came above next_slot and became old_code,
      // so the entry after it, slot 7, names itself as its prefix and unwinding it never ends.
      {"a string that loops",
       giftest::raster(2, CodeWriter().put({4, 1, 7, 1}, 3).put({7, 5}, 4)),
       3,
       {{1, 1, 1, unpainted}, {1, unpainted, unpainted, unpainted}},
       0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(decode(c.bytes, c.width), gif::decode_cut_short) << c.what;
    for (unsigned y = 0; y < c.rows.size(); ++y) {
      EXPECT_EQ(screen_row(y, c.width + 1u), c.rows[y]) << c.what << ", row " << y;
    }
    EXPECT_EQ(gif::state.current_row, c.rows.size()) << c.what;
    EXPECT_EQ(gif::read_byte(), c.byte_after) << c.what;
  }
}

}  // namespace
