// The decompressor's quick paths against the plain reading of the string table. Strings unwound a
// chunk at a time straight into the line, strings longer than what is left of the line, literals
// taken alone, and the switch to the slots' prefixes after a code above next_slot must all give
// the pixels, the table (prefix_table and suffix_table as the image leaves them, and where it
// stands) and the result of a decoder that pushes and pops every pixel. That decoder is written
// out below as plainly as the table is defined, and both decode the same random code streams:
// sound ones, and ones with codes past the table that link slots into loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "gif/decompressor.h"
#include "gif/gif_state.h"
#include "platform/graphics.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"

namespace {

using giftest::Bytes;
using giftest::CodeWriter;
using giftest::MemoryFile;

struct Code {
  unsigned value;
  unsigned width;
};

// What decoding a code stream gives: every pixel in order, where the table stood, and whether the
// end code came.
struct Decoded {
  Bytes pixels;
  unsigned next_slot = 0;
  unsigned code_width = 0;
  bool ended = false;
  // The table as the image leaves it: the slots from first_free up to the highest next_slot,
  // each with its latest entry.
  std::vector<unsigned> prefixes;
  Bytes suffixes;
};

// One table step, one push and one pop per pixel.
Decoded reference_decode(const std::vector<Code>& codes, unsigned min_code_size) {
  const unsigned clear = 1u << min_code_size;
  const unsigned first_free = clear + 2;
  std::vector<unsigned> prefix(4096, 0);
  std::vector<std::uint8_t> suffix(4096, 0);
  Decoded out;
  unsigned width = min_code_size + 1;
  unsigned next = first_free;
  unsigned old_code = 0;
  unsigned first_char = 0;
  bool after_clear = true;
  unsigned made_end = first_free;
  for (const Code& code : codes) {
    const unsigned c = code.value;
    if (c == clear + 1) {
      out.ended = true;
      break;
    }
    if (c == clear) {
      made_end = std::max(made_end, next);
      width = min_code_size + 1;
      next = first_free;
      after_clear = true;
      continue;
    }
    if (after_clear) {
      old_code = first_char = c >= first_free ? 0 : c;
      out.pixels.push_back(static_cast<std::uint8_t>(old_code));
      after_clear = false;
      continue;
    }
    std::vector<std::uint8_t> stack;
    unsigned walk = c;
    if (c >= next) {
      walk = old_code;
      stack.push_back(static_cast<std::uint8_t>(first_char));
    }
    bool overflow = false;
    while (walk >= first_free) {
      if (stack.size() >= 4095) {
        overflow = true;
        break;
      }
      stack.push_back(suffix[walk]);
      walk = prefix[walk];
    }
    if (overflow) break;
    stack.push_back(static_cast<std::uint8_t>(walk));
    if (next < 4096) {
      first_char = walk;
      suffix[next] = static_cast<std::uint8_t>(walk);
      prefix[next] = old_code;
      ++next;
      old_code = c;
      if (next == (1u << width) && width < 12) ++width;
    }
    out.pixels.insert(out.pixels.end(), stack.rbegin(), stack.rend());
  }
  out.next_slot = next;
  out.code_width = width;
  made_end = std::max(made_end, next);
  out.prefixes.assign(prefix.begin() + first_free, prefix.begin() + made_end);
  out.suffixes.assign(suffix.begin() + first_free, suffix.begin() + made_end);
  return out;
}

struct Stream {
  unsigned min_code_size;
  int codes;         // codes before the end code
  int growing_rate;  // in 100: next_slot or the slot just made, so that strings grow by a pixel
  int corrupt_rate;  // in 100: codes above next_slot
  int clear_rate;    // in 1000: clear codes
  bool start_with_clear;
};

// Codes at the widths a decoder reads them: clear codes, codes above next_slot, codes that make
// strings grow, literals and slots already built, at the stream's rates.
std::vector<Code> random_codes(const Stream& s, std::mt19937& random) {
  const unsigned clear = 1u << s.min_code_size;
  const unsigned first_free = clear + 2;
  unsigned width = s.min_code_size + 1;
  unsigned next = first_free;
  bool after_clear = true;
  std::vector<Code> codes;
  if (s.start_with_clear) codes.push_back({clear, width});
  const auto percent = [&](int rate) { return static_cast<int>(random() % 100) < rate; };
  for (int i = 0; i < s.codes; ++i) {
    const unsigned top = (1u << width) - 1;
    const unsigned built = next - first_free;
    unsigned c;
    if (static_cast<int>(random() % 1000) < s.clear_rate) {
      c = clear;
    } else if (percent(s.corrupt_rate)) {
      c = std::min(top, next + 1 + static_cast<unsigned>(random() % 3));
    } else if (percent(s.growing_rate)) {
      c = built > 0 && random() % 2 ? next - 1 : next;
    } else if (built == 0 || percent(40)) {
      c = random() % clear;
    } else {
      c = first_free + static_cast<unsigned>(random() % built);
    }
    // A full table has no next_slot to name.
    if (c > 4095) c = next - 1;
    codes.push_back({c, width});
    if (c == clear) {
      width = s.min_code_size + 1;
      next = first_free;
      after_clear = true;
    } else if (after_clear) {
      after_clear = false;
    } else if (next < 4096) {
      ++next;
      if (next == (1u << width) && width < 12) ++width;
    }
  }
  codes.push_back({clear + 1, width});
  return codes;
}

struct Case {
  const char* what;
  Stream stream;
  std::vector<std::uint16_t> line_widths;
  std::size_t sub_block_size;
  int streams;
};

// Decodes each case's streams at each line width and compares every pixel with reference_decode.
// The lines go to a raster of the test's own, as wide as a line and as high as the lines: through
// putpixel as in the viewer, but none clipped at a screen's edge. current_row is 16 bits wide, so
// beyond 65536 lines they go round to the top, and each row holds the last line painted there.
void check_against_the_reference(std::span<const Case> cases, std::mt19937& random) {
  constexpr std::size_t row_count = 65536;
  for (const Case& c : cases) {
    for (int seed = 0; seed < c.streams; ++seed) {
      const std::vector<Code> codes = random_codes(c.stream, random);
      CodeWriter writer;
      for (const Code& code : codes) writer.put(code.value, code.width);
      const Bytes raster = giftest::raster(static_cast<std::uint8_t>(c.stream.min_code_size),
                                           writer, c.sub_block_size);
      const Decoded expected = reference_decode(codes, c.stream.min_code_size);

      for (const std::uint16_t width : c.line_widths) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << ", stream " << seed << ", lines of " << width);
        const std::size_t lines = (expected.pixels.size() + width - 1) / width;
        const std::size_t rows = std::min(lines, row_count);
        std::vector<std::uint8_t> painted(rows * width, giftest::unpainted);
        const platform::detail::Raster screen = platform::detail::raster;
        platform::detail::raster = {painted.data(), width, static_cast<unsigned>(rows), true};
        MemoryFile file(raster);
        const gif::DecodeResult result = gif::decode_image(width);
        platform::detail::raster = screen;

        EXPECT_EQ(result, expected.ended ? gif::decode_done : gif::decode_cut_short);
        EXPECT_EQ(gif::state.next_slot, expected.next_slot);
        EXPECT_EQ(gif::state.code_width, expected.code_width);
        EXPECT_EQ(gif::state.current_row, static_cast<std::uint16_t>(lines));
        const auto first_slot = gif::state.prefix_table.begin() + gif::state.first_free;
        ASSERT_TRUE(std::equal(expected.prefixes.begin(), expected.prefixes.end(), first_slot))
            << "prefix_table";
        const auto first_suffix = gif::state.suffix_table.begin() + gif::state.first_free;
        ASSERT_TRUE(std::equal(expected.suffixes.begin(), expected.suffixes.end(), first_suffix))
            << "suffix_table";
        for (std::size_t y = 0; y < rows; ++y) {
          const std::size_t line = y + (lines - 1 - y) / row_count * row_count;
          const std::size_t from = line * width;
          const std::size_t count = std::min<std::size_t>(width, expected.pixels.size() - from);
          const auto want = expected.pixels.begin() + static_cast<std::ptrdiff_t>(from);
          const auto got = painted.begin() + static_cast<std::ptrdiff_t>(y * width);
          ASSERT_TRUE(std::equal(want, want + static_cast<std::ptrdiff_t>(count), got))
              << "line " << line;
          // A last line that the image leaves short keeps what was there: nothing, or the line
          // painted there one round before.
          if (line < row_count) {
            ASSERT_TRUE(std::all_of(got + static_cast<std::ptrdiff_t>(count), got + width,
                                    [&](std::uint8_t p) { return p == giftest::unpainted; }))
                << "line " << line;
          } else {
            const auto before = want - static_cast<std::ptrdiff_t>(row_count * width);
            ASSERT_TRUE(std::equal(before + static_cast<std::ptrdiff_t>(count), before + width,
                                   got + static_cast<std::ptrdiff_t>(count)))
                << "line " << line;
          }
        }
      }
    }
  }
}

TEST(Unwinding, EveryPathGivesThePixelsOfPushingAndPoppingEachOne) {
  const TestGraphics graphics{0};
  ASSERT_TRUE(graphics.started());
  const Case cases[] = {
      // Every code one pixel longer than the last, as in a picture of one colour: strings of
      // hundreds of chunks, longer than whole lines.
      {"sound, growing", {2, 1500, 100, 0, 0, true}, {1, 7, 320}, 255, 1},
      // Lines wider than the longest string, so that long strings are copied whole into the line
      // from pixel_stack, each built on the string of the code before.
      {"sound, growing, wide lines", {2, 3000, 100, 0, 0, true}, {4096}, 255, 1},
      // Strings of all lengths, over line ends and over whole narrow lines.
      {"sound, 2 bits", {2, 3000, 60, 0, 1, true}, {1, 7, 64, 320}, 255, 4},
      {"sound, 8 bits", {8, 3000, 30, 0, 1, true}, {3, 320}, 255, 4},
      {"sound, 9 bits, no first clear", {9, 3000, 10, 0, 0, false}, {5, 320}, 255, 4},
      // Mostly literals and short strings.
      {"sound, short strings", {6, 8000, 0, 0, 1, true}, {2, 320}, 255, 4},
      // The table fills up and stays full for a while between clear codes.
      {"sound, table full", {2, 12000, 5, 0, 0, true}, {320}, 255, 4},
      // Past the file's 16 KiB buffer, so that sub-blocks straddle its refills.
      {"sound, long", {5, 40000, 2, 0, 1, true}, {320}, 255, 2},
      {"sound, short sub-blocks", {4, 4000, 20, 0, 3, true}, {13}, 7, 4},
      // Sub-blocks shorter than a code, and of lengths that leave the reader fewer than the eight
      // bytes of a load at the end of each: codes of every width run over their ends.
      {"sound, sub-blocks of one byte", {8, 3000, 20, 0, 1, true}, {320}, 1, 2},
      {"sound, sub-blocks of 9 bytes", {2, 12000, 5, 0, 0, true}, {320}, 9, 2},
      {"sound, sub-blocks of 100 bytes", {7, 6000, 10, 0, 1, true}, {61}, 100, 2},
      // Codes past the table: strings that loop end the image; clear codes start it afresh.
      {"corrupt, 2 bits", {2, 6000, 20, 3, 20, true}, {1, 9, 320}, 255, 16},
      {"corrupt, 8 bits", {8, 6000, 20, 5, 20, true}, {7, 320}, 255, 16},
      {"corrupt, rare", {3, 20000, 10, 1, 5, true}, {320}, 255, 16},
  };
  std::mt19937 random(2024);
  check_against_the_reference(cases, random);
}

}  // namespace
