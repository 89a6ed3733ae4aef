// The generated pictures: the same for the same arguments, of the size asked, and of the
// character each kind promises (the encoder's tests and the benchmark lean on that).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "tools/gif_encoder.h"

namespace {

using gifgen::make_picture;
using gifgen::Picture;

constexpr const char* kinds[] = {"photo", "drawing", "noise", "flat"};

std::size_t distinct(const Picture& picture) {
  return std::set<std::uint8_t>(picture.pixels.begin(), picture.pixels.end()).size();
}

// Pixels per horizontal run of one colour, over all rows.
double mean_run(const Picture& picture) {
  std::size_t runs = 0;
  for (std::size_t y = 0; y < picture.height; ++y) {
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::size_t i = y * picture.width + x;
      runs += x == 0 || picture.pixels[i] != picture.pixels[i - 1];
    }
  }
  return static_cast<double>(picture.pixels.size()) / static_cast<double>(runs);
}

TEST(Pictures, EveryKindHasTheSizeAskedAndOnlyPixelsOfItsPalette) {
  const struct {
    std::uint16_t width;
    std::uint16_t height;
  } sizes[] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {1, 300}, {300, 1}, {7, 3}, {320, 200}};
  for (const char* kind : kinds) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const Picture picture = make_picture(kind, size.width, size.height);
      EXPECT_EQ(picture.width, size.width);
      EXPECT_EQ(picture.height, size.height);
      ASSERT_EQ(picture.pixels.size(), std::size_t{size.width} * size.height);
      EXPECT_GE(picture.palette.size(), 2u);
      EXPECT_LE(picture.palette.size(), 256u);
      EXPECT_TRUE(std::all_of(picture.pixels.begin(), picture.pixels.end(),
                              [&](std::uint8_t p) { return p < picture.palette.size(); }));
    }
  }
}

TEST(Pictures, TheSameArgumentsGiveTheSamePictureAndAnotherSeedAnother) {
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const Picture first = make_picture(kind, 97, 61, 5);
    const Picture again = make_picture(kind, 97, 61, 5);
    const Picture other = make_picture(kind, 97, 61, 6);
    EXPECT_EQ(first.pixels, again.pixels);
    EXPECT_EQ(first.palette, again.palette);
    EXPECT_TRUE(first.pixels != other.pixels || first.palette != other.palette);
  }
}

TEST(Pictures, EachKindHasItsCharacter) {
  const Picture photo = make_picture("photo", 320, 200);
  EXPECT_EQ(photo.palette.size(), 256u);
  EXPECT_GE(distinct(photo), 64u);  // a dither over many colours

  const Picture drawing = make_picture("drawing", 320, 200);
  EXPECT_LE(drawing.palette.size(), 16u);
  EXPECT_GE(distinct(drawing), 4u);
  EXPECT_GE(mean_run(drawing), 16.0);

  const Picture noise = make_picture("noise", 128, 128);
  EXPECT_EQ(noise.palette.size(), 256u);
  EXPECT_EQ(distinct(noise), 256u);
  EXPECT_LT(mean_run(noise), 1.1);

  const Picture flat = make_picture("flat", 50, 40);
  EXPECT_EQ(distinct(flat), 1u);
}

TEST(Pictures, AnUnknownKindIsRefused) {
  EXPECT_THROW(make_picture("landscape", 10, 10), std::invalid_argument);
  EXPECT_THROW(make_picture("", 10, 10), std::invalid_argument);
}

}  // namespace
