// The GIF writer against two readers that share nothing with it: giflib, and the textbook LZW
// reader of gif_reading.cpp, which also checks how the stream is built (clear codes, code
// widths, sub-block lengths, padding) where giflib is lenient.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gifgen/gif_reading.h"
#include "tools/gif_encoder.h"

namespace {

using gifgen::EncodeOptions;
using gifgen::Picture;
using gifgen::Rgb;
using gifgen_test::interlaced_order;
using gifgen_test::read_raster;
using gifgen_test::read_with_giflib;
using gifgen_test::walk_gif;

// Pixels drawn evenly from `colours` entries, from a generator of the test's own.
Picture random_picture(std::uint16_t width, std::uint16_t height, std::size_t colours,
                       std::uint32_t seed = 7) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  std::uint32_t state = seed;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (std::size_t i = 0; i < colours; ++i) {
    const std::uint32_t bits = next();
    picture.palette.push_back({static_cast<std::uint8_t>(bits),
                               static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(i)});
  }
  picture.pixels.resize(std::size_t{width} * height);
  for (auto& pixel : picture.pixels) {
    pixel = static_cast<std::uint8_t>(next() % colours);
  }
  return picture;
}

std::size_t padded_size(std::size_t colours) {
  std::size_t size = 2;
  while (size < colours) {
    size *= 2;
  }
  return size;
}

std::vector<Rgb> padded(std::vector<Rgb> palette) {
  palette.resize(padded_size(palette.size()), Rgb{0, 0, 0});
  return palette;
}

// Equal byte strings, or where they first differ.
testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& actual,
                                    const std::vector<std::uint8_t>& expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
    ++i;
  }
  auto failure = testing::AssertionFailure();
  failure << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
          << i;
  if (i < actual.size() && i < expected.size()) {
    failure << ": " << int{actual[i]} << " instead of " << int{expected[i]};
  }
  return failure;
}

struct RoundTrip {
  std::string name;
  std::function<Picture()> picture;
  EncodeOptions options;
};

// ctest lists a case by its name rather than by the bytes of the struct.
// GoogleTest looks for this name.
void PrintTo(  // NOLINT(readability-identifier-naming)
    const RoundTrip& trip, std::ostream* out) {
  *out << trip.name;
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> cases;
  const auto add = [&](std::string name, std::function<Picture()> picture,
                       EncodeOptions options = {}) {
    cases.push_back({std::move(name), std::move(picture), std::move(options)});
  };
  const auto with = [](auto change) {
    EncodeOptions options;
    change(options);
    return options;
  };

  add("flat_1x1", [] { return gifgen::make_picture("flat", 1, 1); });
  add(
      "noise_1x1_interlaced", [] { return gifgen::make_picture("noise", 1, 1); },
      with([](EncodeOptions& o) { o.interlaced = true; }));
  add("noise_2x1", [] { return gifgen::make_picture("noise", 2, 1); });
  add(
      "noise_1x9_interlaced", [] { return gifgen::make_picture("noise", 1, 9); },
      with([](EncodeOptions& o) { o.interlaced = true; }));

  for (const std::size_t colours : {2, 3, 4, 5, 16, 17, 128, 129, 256}) {
    add("palette_" + std::to_string(colours),
        [colours] { return random_picture(37, 23, colours); });
  }
  // A larger size than the colours need: codes grow from wider, the table fills sooner.
  for (int size = 2; size <= 8; ++size) {
    add(
        "min_code_size_" + std::to_string(size), [] { return random_picture(50, 40, 4); },
        with([size](EncodeOptions& o) { o.min_code_size = size; }));
  }
  for (const int block : {1, 2, 254, 255}) {
    add(
        "sub_block_" + std::to_string(block) + "_noise",
        [] { return gifgen::make_picture("noise", 64, 64); },
        with([block](EncodeOptions& o) { o.sub_block_size = block; }));
    add(
        "sub_block_" + std::to_string(block) + "_two_colours",
        [] { return random_picture(61, 29, 2); },
        with([block](EncodeOptions& o) { o.sub_block_size = block; }));
  }
  // Every height up to two groups of eight, where passes run short or have no rows at all.
  for (const std::uint16_t height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 33}) {
    add(
        "interlaced_height_" + std::to_string(height),
        [height] { return random_picture(5, height, 16); },
        with([](EncodeOptions& o) { o.interlaced = true; }));
  }

  add("photo_320x200", [] { return gifgen::make_picture("photo", 320, 200); });
  add(
      "photo_640x480_interlaced", [] { return gifgen::make_picture("photo", 640, 480, 2); },
      with([](EncodeOptions& o) { o.interlaced = true; }));
  add("drawing_800x600", [] { return gifgen::make_picture("drawing", 800, 600); });
  add(
      "drawing_123x77_interlaced_blocks_of_1",
      [] { return gifgen::make_picture("drawing", 123, 77); }, with([](EncodeOptions& o) {
        o.interlaced = true;
        o.sub_block_size = 1;
      }));

  // The table fills: a clear at 4096, or codes on at 12 bits with the table as it stands, with
  // or without a clear code to start.
  for (const bool clear_first : {true, false}) {
    for (const bool clear_when_full : {true, false}) {
      const std::string suffix = std::string(clear_first ? "_clear_first" : "_no_clear_first") +
                                 (clear_when_full ? "_clear_when_full" : "_deferred_clear");
      const auto options = with([&](EncodeOptions& o) {
        o.clear_first = clear_first;
        o.clear_when_full = clear_when_full;
      });
      add(
          "noise_256x256" + suffix, [] { return gifgen::make_picture("noise", 256, 256); },
          options);
      // One colour: the longest strings, and every new code sent the moment it is made.
      add(
          "flat_3000x2000" + suffix, [] { return gifgen::make_picture("flat", 3000, 2000); },
          options);
      add(
          "drawing_1000x700" + suffix, [] { return gifgen::make_picture("drawing", 1000, 700); },
          options);
      const auto four_colours = [] { return random_picture(300, 200, 4); };
      add("four_colours_300x200" + suffix, four_colours, options);
    }
  }

  add(
      "local_table_only", [] { return random_picture(20, 10, 12); }, with([](EncodeOptions& o) {
        o.global_table = false;
        o.local_table = true;
      }));
  add(
      "both_tables", [] { return random_picture(20, 10, 12); },
      with([](EncodeOptions& o) { o.local_table = true; }));
  add(
      "no_table", [] { return random_picture(20, 10, 12); },
      with([](EncodeOptions& o) { o.global_table = false; }));
  add(
      "placed_with_extensions", [] { return random_picture(20, 10, 100); },
      with([](EncodeOptions& o) {
        o.left = 7;
        o.top = 3;
        o.extensions = {{0xFE, std::vector<std::uint8_t>(300, 'x')},
                        {0xF9, {0x04, 0x00, 0x00, 0x00}}};
      }));

  // Thousands of table resets; the size the benchmark uses.
  add("noise_4000x3000", [] { return gifgen::make_picture("noise", 4000, 3000); });
  return cases;
}

class EncoderRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(EncoderRoundTrip, GiflibReadsThePictureAndTheStreamIsWellFormed) {
  const RoundTrip& param = GetParam();
  const Picture picture = param.picture();
  const EncodeOptions& options = param.options;
  const std::vector<std::uint8_t> file = gifgen::encode_gif(picture, options);

  const auto image = read_with_giflib(file);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.image_count, 1);
  EXPECT_EQ(image.width, picture.width);
  EXPECT_EQ(image.height, picture.height);
  EXPECT_EQ(image.interlaced, options.interlaced);
  EXPECT_TRUE(same_bytes(image.pixels, picture.pixels));
  EXPECT_EQ(image.global_table,
            options.global_table ? padded(picture.palette) : std::vector<Rgb>{});
  EXPECT_EQ(image.local_table, options.local_table ? padded(picture.palette) : std::vector<Rgb>{});

  const auto layout = walk_gif(file);
  ASSERT_EQ(layout.error, "");
  EXPECT_TRUE(layout.trailer);
  const auto raster = read_raster(std::span(file).subspan(layout.raster_at));
  ASSERT_EQ(raster.error, "");
  EXPECT_EQ(layout.raster_at + raster.length + 1, file.size());
  const int expected_size =
      options.min_code_size != 0
          ? options.min_code_size
          : std::max<int>(2, std::countr_zero(padded_size(picture.palette.size())));
  EXPECT_EQ(raster.min_code_size, expected_size);
  EXPECT_TRUE(same_bytes(raster.pixels,
                         options.interlaced
                             ? interlaced_order(picture.pixels, picture.width, picture.height)
                             : picture.pixels));

  ASSERT_FALSE(raster.block_lengths.empty());
  for (std::size_t i = 0; i + 1 < raster.block_lengths.size(); ++i) {
    ASSERT_EQ(raster.block_lengths[i], static_cast<std::size_t>(options.sub_block_size))
        << "sub-block " << i;
  }
  EXPECT_LE(raster.block_lengths.back(), static_cast<std::size_t>(options.sub_block_size));

  EXPECT_EQ(raster.first_is_clear, options.clear_first);
  if (options.clear_when_full) {
    EXPECT_EQ(raster.codes_while_full, 0u);
    for (const std::size_t size : raster.table_at_clear) {
      ASSERT_EQ(size, 4095u) << "a clear code before the table was full";
    }
  } else {
    EXPECT_EQ(raster.clear_codes, options.clear_first ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncoderRoundTrip, testing::ValuesIn(round_trips()),
                         [](const testing::TestParamInfo<RoundTrip>& round_trip) {
                           return round_trip.param.name;
                         });

// The round trips above would pass with a table that never fills; these show that it does.
TEST(EncoderTable, NoiseFillsTheTableAndEachModeHandlesItItsOwnWay) {
  const Picture noise = gifgen::make_picture("noise", 256, 256);
  EncodeOptions options;
  const auto clearing = read_raster(gifgen::encode_raster(noise.pixels, 8, options));
  ASSERT_EQ(clearing.error, "");
  EXPECT_GT(clearing.clear_codes, 10u);
  EXPECT_EQ(clearing.widest_code, 12);

  options.clear_when_full = false;
  const auto deferred = read_raster(gifgen::encode_raster(noise.pixels, 8, options));
  ASSERT_EQ(deferred.error, "");
  EXPECT_EQ(deferred.clear_codes, 1u);
  // All but the first 3838 or so codes come with the table full.
  EXPECT_GT(deferred.codes_while_full, deferred.code_count / 2);
}

// The codes of a short run, worked by hand: 4 (clear), 1, 6, 6, 2, 9, 5 (end), of 3 bits until
// the second 6 fills slot 7 on the decoder's side, then of 4.
TEST(EncoderRaster, WritesTheCodesAndWidthsOfAHandWorkedExample) {
  const std::vector<std::uint8_t> pixels{1, 1, 1, 1, 1, 2, 2, 2};
  const std::vector<std::uint8_t> expected{
      0x02,              // minimum code size
      0x03,              // one sub-block of three bytes
      0x8C, 0x2D, 0x59,  // 100 001 110 110 | 0010 1001 0101, least significant bit first
      0x00,              // block terminator
  };
  EXPECT_TRUE(same_bytes(gifgen::encode_raster(pixels, 2), expected));
}

TEST(EncoderRaster, NoPixelsGiveAClearAndAnEndCodeOrTheEndCodeAlone) {
  EXPECT_TRUE(same_bytes(gifgen::encode_raster({}, 2), {0x02, 0x01, 0x2C, 0x00}));  // 100 101
  EncodeOptions options;
  options.clear_first = false;
  EXPECT_TRUE(same_bytes(gifgen::encode_raster({}, 2, options), {0x02, 0x01, 0x05, 0x00}));
}

// giflib refuses minimum code sizes above 8, so only our own reader checks size 9.
TEST(EncoderRaster, MinimumCodeSizeNineStartsAtTenBits) {
  const Picture photo = gifgen::make_picture("photo", 200, 100);
  const auto raster = read_raster(gifgen::encode_raster(photo.pixels, 9));
  ASSERT_EQ(raster.error, "");
  EXPECT_EQ(raster.min_code_size, 9);
  EXPECT_TRUE(same_bytes(raster.pixels, photo.pixels));
}

TEST(EncoderRaster, SizeZeroTakesTheSmallestThatHoldsTheLargestPixel) {
  const struct {
    std::vector<std::uint8_t> pixels;
    int size;
  } cases[] = {
      {{}, 2}, {{0, 1}, 2}, {{3, 0}, 2}, {{4}, 3}, {{0, 7}, 3}, {{8}, 4}, {{200, 1}, 8}, {{255}, 8},
  };
  for (const auto& c : cases) {
    const auto raster = gifgen::encode_raster(c.pixels, 0);
    EXPECT_EQ(raster.front(), c.size) << "largest pixel of " << c.pixels.size();
    EXPECT_TRUE(same_bytes(read_raster(raster).pixels, c.pixels));
  }
}

// The colour table is the palette padded to a power of two, and the minimum code size the
// smallest that holds it, never below 2.
TEST(EncoderFile, PadsThePaletteAndChoosesTheCodeSize) {
  const struct {
    std::size_t colours;
    std::size_t table;
    int code_size;
  } cases[] = {
      {1, 2, 2},   {2, 2, 2},   {3, 4, 2},   {4, 4, 2},    {5, 8, 3},     {8, 8, 3},     {9, 16, 4},
      {16, 16, 4}, {17, 32, 5}, {33, 64, 6}, {65, 128, 7}, {129, 256, 8}, {256, 256, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("palette of " + std::to_string(c.colours));
    const Picture picture = random_picture(9, 7, c.colours);
    const auto file = gifgen::encode_gif(picture);
    const auto layout = walk_gif(file);
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.global_table_entries, c.table);
    EXPECT_EQ(file[layout.raster_at], c.code_size);
    const auto image = read_with_giflib(file);
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.global_table.size(), c.table);
    EXPECT_TRUE(
        std::equal(picture.palette.begin(), picture.palette.end(), image.global_table.begin()));
    const auto black = [](Rgb entry) { return entry == Rgb{0, 0, 0}; };
    EXPECT_TRUE(std::all_of(image.global_table.begin() + static_cast<std::ptrdiff_t>(c.colours),
                            image.global_table.end(), black));
  }
}

TEST(EncoderFile, WritesTheHeaderAndTheDescriptorFieldByField) {
  Picture picture = random_picture(300, 2, 5);  // 8 entries: size field 2
  EncodeOptions options;
  options.interlaced = true;
  options.local_table = true;
  options.left = 0x0102;
  options.top = 0x0304;
  const auto file = gifgen::encode_gif(picture, options);
  const std::vector<std::uint8_t> header{
      'G',  'I',  'F', '8', '7', 'a',  // no 89a block in the file
      0x2E, 0x02,                      // screen width: left + width = 258 + 300
      0x06, 0x03,                      // screen height: top + height = 772 + 2
      0xA2,                            // global table, colour resolution 2 + 1 bits, 8 entries
      0x00,                            // background colour
      0x00,                            // pixel aspect ratio
  };
  ASSERT_GT(file.size(), 13u + 24 + 10);
  EXPECT_TRUE(same_bytes({file.begin(), file.begin() + 13}, header));
  const std::vector<std::uint8_t> descriptor{
      0x2C,        // image separator, right after the 8-entry global table
      0x02, 0x01,  // left
      0x04, 0x03,  // top
      0x2C, 0x01,  // width 300
      0x02, 0x00,  // height 2
      0xC2,        // local table of 8 entries, interlaced
  };
  EXPECT_TRUE(same_bytes({file.begin() + 13 + 24, file.begin() + 13 + 24 + 10}, descriptor));

  const auto image = read_with_giflib(file);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.screen_width, 558);
  EXPECT_EQ(image.screen_height, 774);
  EXPECT_EQ(image.left, 0x0102);
  EXPECT_EQ(image.top, 0x0304);
}

TEST(EncoderFile, WithoutTablesTheFlagsSayNone) {
  EncodeOptions options;
  options.global_table = false;
  const auto file = gifgen::encode_gif(random_picture(4, 4, 16), options);
  EXPECT_EQ(file[10], 0x30);  // colour resolution only: no table, size field 0
  EXPECT_EQ(file[13], 0x2C);  // the descriptor follows the screen at once
  EXPECT_EQ(file[13 + 9], 0x00);
}

TEST(EncoderFile, ScreenSizeStopsAt65535) {
  EncodeOptions options;
  options.left = 65000;
  options.top = 65535;
  const auto file = gifgen::encode_gif(random_picture(1000, 3, 2), options);
  EXPECT_EQ(file[6], 0xFF);
  EXPECT_EQ(file[7], 0xFF);
  EXPECT_EQ(file[8], 0xFF);
  EXPECT_EQ(file[9], 0xFF);
}

TEST(EncoderFile, ExtensionsGoBeforeTheImageInSubBlocksOfAtMost255) {
  const std::vector<std::uint8_t> comment(600, 'c');
  EncodeOptions options;
  options.extensions = {{0xFE, comment}, {0xF9, {0x04, 0x0A, 0x00, 0x00}}, {0xFE, {}}};
  const Picture picture = random_picture(3, 3, 4);
  const auto file = gifgen::encode_gif(picture, options);
  EXPECT_TRUE(same_bytes({file.begin(), file.begin() + 6}, {'G', 'I', 'F', '8', '9', 'a'}));

  const std::size_t at = 13 + 3 * 4;
  ASSERT_GT(file.size(), at + 620);
  EXPECT_EQ(file[at], 0x21);
  EXPECT_EQ(file[at + 1], 0xFE);
  EXPECT_EQ(file[at + 2], 255);
  EXPECT_EQ(file[at + 3 + 255], 255);
  EXPECT_EQ(file[at + 4 + 2 * 255], 90);
  EXPECT_EQ(file[at + 5 + 600], 0x00);
  const std::size_t control = at + 6 + 600;
  EXPECT_TRUE(same_bytes({file.begin() + static_cast<std::ptrdiff_t>(control),
                          file.begin() + static_cast<std::ptrdiff_t>(control + 12)},
                         {
                             0x21, 0xF9,                    // graphic control extension
                             0x04, 0x04, 0x0A, 0x00, 0x00,  // one sub-block of four
                             0x00,                          // terminator
                             0x21, 0xFE, 0x00,  // an empty comment: the terminator alone
                             0x2C,              // the image
                         }));

  // giflib 5.2 reads past the terminator of an extension without data, so it reads the file
  // without the empty comment.
  options.extensions.pop_back();
  const auto image = read_with_giflib(gifgen::encode_gif(picture, options));
  ASSERT_EQ(image.error, "");
  // giflib gives each sub-block as a block of its own, the later ones with function 0.
  std::vector<std::uint8_t> text;
  std::vector<int> labels;
  int label = 0;
  for (const auto& block : image.extensions) {
    if (block.function != 0) {
      label = block.function;
      labels.push_back(label);
    }
    if (label == 0xFE) {
      text.insert(text.end(), block.bytes.begin(), block.bytes.end());
    }
  }
  EXPECT_EQ(text, comment);
  EXPECT_EQ(labels, (std::vector<int>{0xFE, 0xF9}));
  EXPECT_TRUE(same_bytes(image.pixels, picture.pixels));
}

TEST(EncoderFile, WithoutTheTrailerTheFileStopsAfterTheRaster) {
  const Picture picture = random_picture(10, 10, 3);
  EncodeOptions options;
  const auto whole = gifgen::encode_gif(picture, options);
  options.trailer = false;
  const auto cut = gifgen::encode_gif(picture, options);
  ASSERT_EQ(whole.back(), 0x3B);
  EXPECT_TRUE(same_bytes(cut, {whole.begin(), whole.end() - 1}));
}

TEST(EncoderErrors, RefusesWhatItCannotWrite) {
  const Picture good = random_picture(4, 4, 4);
  const auto options = [](auto change) {
    EncodeOptions o;
    change(o);
    return o;
  };
  const struct {
    const char* what;
    Picture picture;
    EncodeOptions options;
  } cases[] = {
      {"too few pixels",
       [&] {
         Picture p = good;
         p.pixels.pop_back();
         return p;
       }(),
       {}},
      {"too many pixels",
       [&] {
         Picture p = good;
         p.pixels.push_back(0);
         return p;
       }(),
       {}},
      {"257 colours",
       [&] {
         Picture p = good;
         p.palette.resize(257);
         return p;
       }(),
       {}},
      {"a pixel beyond 2 bits",
       [&] {
         Picture p = good;
         p.pixels[5] = 4;
         return p;
       }(),
       {}},
      {"sub-blocks of 0", good, options([](EncodeOptions& o) { o.sub_block_size = 0; })},
      {"sub-blocks of 256", good, options([](EncodeOptions& o) { o.sub_block_size = 256; })},
      {"code size 1", good, options([](EncodeOptions& o) { o.min_code_size = 1; })},
      {"code size 10", good, options([](EncodeOptions& o) { o.min_code_size = 10; })},
      {"code size -1", good, options([](EncodeOptions& o) { o.min_code_size = -1; })},
      {"a pixel beyond the code size",
       [&] {
         Picture p = random_picture(4, 4, 16);
         p.pixels[0] = 8;
         return p;
       }(),
       options([](EncodeOptions& o) { o.min_code_size = 3; })},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(gifgen::encode_gif(c.picture, c.options), std::invalid_argument) << c.what;
  }
  EXPECT_THROW(gifgen::encode_raster({1, 2, 9}, 3), std::invalid_argument);
  EXPECT_THROW(gifgen::encode_raster({1}, 12), std::invalid_argument);
}

}  // namespace
