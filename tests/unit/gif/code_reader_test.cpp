// The LZW code reader: codes of changing widths, least significant bit first, running on across
// sub-blocks of every length, read lazily, and -1 when the raster data runs out.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "gif/byte_source.h"
#include "gif/code_reader.h"
#include "gif/decompressor.h"
#include "gif/gif_state.h"
#include "support/gif_builders.h"

namespace {

using giftest::Bytes;
using giftest::CodeWriter;
using giftest::MemoryFile;

// Starts the reader as decode_image does, at the start of a sub-block chain.
void start_reader() {
  gif::init_decoder(2);
}

std::int16_t code_at(std::uint16_t width) {
  gif::state.code_width = width;
  return gif::next_code();
}

TEST(CodeReader, SplitsBytesIntoCodesLowBitsFirstWhateverTheSubBlockLayout) {
  // The data bytes 8C 2D 59 hold the codes 4 1 6 6 at 3 bits, then 2 9 5 at 4 bits.
  const Bytes layouts[] = {
      {0x03, 0x8C, 0x2D, 0x59, 0x00},              // one sub-block of three bytes
      {0x01, 0x8C, 0x01, 0x2D, 0x01, 0x59, 0x00},  // three sub-blocks of one byte
  };
  for (const Bytes& layout : layouts) {
    MemoryFile file(layout);
    start_reader();
    std::vector<int> codes;
    codes.reserve(7);
    for (int i = 0; i < 4; ++i) codes.push_back(code_at(3));
    for (int i = 0; i < 3; ++i) codes.push_back(code_at(4));
    EXPECT_EQ(codes, (std::vector<int>{4, 1, 6, 6, 2, 9, 5})) << "layout of " << layout.size();
  }
}

TEST(CodeReader, CodesOfEveryWidthRunOnAcrossSubBlocksOfEveryLength) {
  std::mt19937 random(42);
  std::vector<std::pair<unsigned, std::uint16_t>> codes;  // code, width
  CodeWriter writer;
  for (int i = 0; i < 700; ++i) {
    const auto width = static_cast<std::uint16_t>(3 + random() % 10);
    const unsigned code = random() & ((1u << width) - 1);
    codes.emplace_back(code, width);
    writer.put(code, width);
  }
  for (std::size_t block_size = 1; block_size <= 255; ++block_size) {
    MemoryFile file(giftest::sub_blocks(writer.bytes(), block_size));
    start_reader();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ(code_at(codes[i].second), static_cast<std::int16_t>(codes[i].first))
          << "code " << i << " in sub-blocks of " << block_size;
    }
    // Nothing is read ahead: the block terminator is the next byte of the file.
    EXPECT_EQ(gif::read_byte(), 0) << "sub-blocks of " << block_size;
  }
}

TEST(CodeReader, LoadsTheNextSubBlockOnlyWhenACodeNeedsItsFirstByte) {
  // Two sub-blocks of one byte each; an 8-bit code uses up the first exactly.
  MemoryFile file(Bytes{0x01, 0xAB, 0x01, 0xCD, 0x00});
  start_reader();
  EXPECT_EQ(code_at(8), 0xAB);
  EXPECT_EQ(gif::state.bits_left, 0);
  EXPECT_EQ(gif::read_byte(), 0x01) << "the second sub-block's length is still unread";
}

TEST(CodeReader, ATwelveBitCodeAfterOneLeftoverBitTakesTwoMoreBytes) {
  CodeWriter writer;
  writer.put(0x55, 7).put(0xABC, 12).put(0x1A, 5);
  MemoryFile file(giftest::sub_blocks(writer.bytes()));
  start_reader();
  EXPECT_EQ(code_at(7), 0x55);
  EXPECT_EQ(gif::state.bits_left, 1);
  EXPECT_EQ(code_at(12), 0xABC);
  EXPECT_EQ(gif::state.block_pos, 3);
  EXPECT_EQ(gif::state.bits_left, 5);
  EXPECT_EQ(code_at(5), 0x1A);
}

TEST(CodeReader, RasterDataThatRunsOutGivesMinusOneAndNothingMore) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint16_t width;
    int byte_after;  // the next byte of the file once the reader has given up
  };
  const Case cases[] = {
      {"the file ends at a length byte", {}, 3, -1},
      // Two of the three bytes would serve a 3-bit code, but the sub-block is not all there.
      {"the file ends inside a sub-block", {0x03, 0xFF, 0xFF}, 3, -1},
      {"a block terminator while the code needs bits", {0x01, 0xFF, 0x00, 0x77}, 12, 0x77},
      {"a block terminator first", {0x00, 0x77}, 3, 0x77},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    start_reader();
    EXPECT_EQ(code_at(c.width), -1) << c.what;
    EXPECT_EQ(code_at(3), -1) << c.what << ", asked again";
    EXPECT_EQ(gif::read_byte(), c.byte_after) << c.what;
  }
}

TEST(CodeReader, InitDecoderStartsAgainAfterTheDataRanOut) {
  // The first chain ends at its terminator in the middle of a 12-bit code; a second chain follows.
  MemoryFile file(Bytes{0x01, 0xFF, 0x00, 0x01, 0x05, 0x00});
  start_reader();
  EXPECT_EQ(code_at(12), -1);
  start_reader();
  EXPECT_EQ(code_at(3), 5);
}

}  // namespace
