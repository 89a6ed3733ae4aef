// The byte source under the whole decoder: read_byte over any stream, read_word's arithmetic, and
// the reset between two files in one process.
#include <gtest/gtest.h>

#include <cstdio>

#include "gif/byte_source.h"
#include "gif/gif_state.h"
#include "support/gif_builders.h"

namespace {

using giftest::Bytes;
using giftest::MemoryFile;

// More than two buffers' worth, in a pattern that shows a byte lost or repeated at a refill.
Bytes counting_bytes(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(ByteSource, ReadsEveryByteInOrderAcrossRefillsThenMinusOneForGood) {
  const Bytes bytes = counting_bytes(2 * gif::file_buffer_size + 123);
  MemoryFile file(bytes);
  ASSERT_TRUE(file.is_open());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(gif::read_byte(), bytes[i]) << "at offset " << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gif::read_byte(), -1);
}

TEST(ByteSource, EmptyMissingAndUnreadableStreamsReadAsTheEnd) {
  {
    MemoryFile empty(Bytes{});
    EXPECT_EQ(gif::read_byte(), -1);
    EXPECT_EQ(gif::read_byte(), -1);
  }
  {
    gif::reset_state();
    image_file = nullptr;
    EXPECT_EQ(gif::read_byte(), -1);
  }
  {
    // A stream opened for writing only fails every read.
    char buffer[8] = {};
    std::FILE* write_only = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(write_only, nullptr);
    gif::reset_state();
    image_file = write_only;
    EXPECT_EQ(gif::read_byte(), -1);
    EXPECT_EQ(gif::read_byte(), -1);
    image_file = nullptr;
    std::fclose(write_only);
  }
}

TEST(ByteSource, ReadWordIsLittleEndianWithMissingBytesCountedAsMinusOne) {
  struct Case {
    Bytes bytes;
    std::uint16_t word;
  };
  const Case cases[] = {
      {{0x40, 0x01}, 320},
      {{0xFF, 0xFF}, 65535},
      {{0x00, 0x80}, 32768},
      {{0x05}, static_cast<std::uint16_t>(5 - 256)},  // high byte past the end
      {{}, static_cast<std::uint16_t>(-1 - 256)},     // both past the end
  };
  for (const Case& c : cases) {
    MemoryFile file(c.bytes);
    EXPECT_EQ(gif::read_word(), c.word) << "over " << c.bytes.size() << " bytes";
  }
}

TEST(ByteSource, ANewFileAfterTheResetSeesNoneOfTheOldFilesBufferedBytes) {
  const Bytes first = counting_bytes(1000);
  const Bytes second = {0xA1, 0xA2};
  {
    MemoryFile file(first);
    EXPECT_EQ(gif::read_byte(), first[0]);
    EXPECT_EQ(gif::read_byte(), first[1]);
  }
  {
    MemoryFile file(second);
    EXPECT_EQ(gif::read_byte(), 0xA1);
    EXPECT_EQ(gif::read_byte(), 0xA2);
    EXPECT_EQ(gif::read_byte(), -1);
  }
  // An ended file does not make the next one read as ended.
  MemoryFile third(second);
  EXPECT_EQ(gif::read_byte(), 0xA1);
}

}  // namespace
