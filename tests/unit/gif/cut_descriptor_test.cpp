// A file that ends inside the image descriptor: the fields past the end read as -1, and the flags
// byte among them must not count as a local colour table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gif/show_gif.h"
#include "platform/screen.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"

namespace {

using giftest::Bytes;
using giftest::concat;
using giftest::MemoryFile;
using platform::DacEntry;

const Bytes header = {
    'G',  'I',  'F', '8', '9', 'a',  // signature and version
    0x04, 0x00,                      // logical screen width 4
    0x02, 0x00,                      // logical screen height 2
    0x81,                            // global table of 2^(1+1) = 4 entries
    0x00,                            // background colour index
    0x00,                            // pixel aspect ratio
};
// Entry 0 is black, as in most pictures: a white screen after a cut means it was overwritten.
const Bytes global_table = {
    0,   0,   0,    // entry 0: 0 0 0
    252, 0,   0,    // entry 1: 63 0 0
    0,   128, 0,    // entry 2: 0 32 0
    4,   8,   252,  // entry 3: 1 2 63
};
const std::vector<DacEntry> global_dac = {{0, 0, 0}, {63, 0, 0}, {0, 32, 0}, {1, 2, 63}};

Bytes descriptor(std::uint8_t image_flags) {
  return {
      0x2C,               // image separator
      0x00,        0x00,  // left
      0x00,        0x00,  // top
      0x04,        0x00,  // width 4
      0x02,        0x00,  // height 2
      image_flags,        // bit 7: local table; bits 0-2: 2^(n+1) entries
  };
}

std::vector<DacEntry> dac() {
  const auto& all = platform::screen().dac;
  return {all.begin(), all.end()};
}

std::vector<DacEntry> padded(std::vector<DacEntry> entries) {
  entries.resize(platform::dac_entries);
  return entries;
}

TEST(CutDescriptor, AFileCutBeforeTheFlagsByteKeepsTheGlobalColours) {
  TestGraphics graphics(0);
  ASSERT_TRUE(graphics.started());
  // The flags say a local table of 256 entries, so that a misread one would cover every entry.
  const Bytes whole = concat({header, global_table, descriptor(0x87)});
  const std::size_t separator = header.size() + global_table.size();
  // From the separator alone to the whole descriptor but its flags byte.
  for (std::size_t after = 0; after <= 8; ++after) {
    ASSERT_TRUE(start_test_graphics(0));
    MemoryFile memory{std::span(whole).first(separator + 1 + after)};
    show_gif();
    EXPECT_EQ(dac(), padded(global_dac)) << after << " bytes of the descriptor after the separator";
  }
}

TEST(CutDescriptor, AFlagsByteThatWasReadStillDecidesAboutTheLocalTable) {
  TestGraphics graphics(0);
  ASSERT_TRUE(graphics.started());
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::vector<DacEntry> expected;
  };
  const Case cases[] = {
      {"no local table", 0x00, global_dac},
      // The table's own bytes are past the end: -1 each, of which the DAC keeps 63, as for any
      // colour table cut short.
      {"a local table of two entries, cut before it",
       0x80,
       {{63, 63, 63}, {63, 63, 63}, {0, 32, 0}, {1, 2, 63}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start_test_graphics(0));
    MemoryFile memory(concat({header, global_table, descriptor(c.flags)}));
    show_gif();
    EXPECT_EQ(dac(), padded(c.expected)) << c.what;
  }
}

}  // namespace
