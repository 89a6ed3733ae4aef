// The decoder against giflib on the same files: the whole emulated screen, colour indices and DAC,
// after show_gif, compared with what giflib decodes, put on a screen by the viewer's own rules.
//
// Those rules, applied around giflib: only the first image, painted from the top-left corner and
// clipped at the screen's edges; the DAC black but for the global table (when the screen flags say
// there is one) and the first image's local table over the entries it covers, each component
// reduced to its high 6 bits; an image whose LZW minimum code size lies outside 2..9 or whose width
// is 0 paints nothing.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "gif/show_gif.h"
#include "platform/screen.h"
#include "platform/svga256.h"
#include "support/gif_builders.h"
#include "support/giflib_memory.h"
#include "support/graphics_fixture.h"
#include "tools/gif_encoder.h"

namespace {

using giftest::Bytes;
using platform::DacEntry;

struct ScreenImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<DacEntry, 256> dac{};
};

std::string giflib_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

void put_table(const ColorMapObject* table, ScreenImage& screen) {
  if (table == nullptr) return;
  for (int i = 0; i < std::min(table->ColorCount, 256); ++i) {
    const GifColorType& c = table->Colors[i];
    screen.dac[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(c.Red >> 2),
                                               static_cast<std::uint8_t>(c.Green >> 2),
                                               static_cast<std::uint8_t>(c.Blue >> 2)};
  }
}

// The rows of an image in the order its lines arrive.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : passes) {
    for (int y = pass[0]; y < height; y += pass[1]) rows.push_back(y);
  }
  return rows;
}

// What giflib makes of `file` on a screen of the mode's size, or empty with the reason in `why`
// when giflib cannot reach the first image's raster data or finds it corrupt.
//
// The viewer paints every pixel the raster holds, lines past the image height included, and the
// pixels decoded before the data breaks off. So the height in the descriptor is raised to 65535
// before giflib reads it, and the pixels are taken one at a time (lines of one pixel) until giflib
// meets the end code (for giflib, the image ends too soon) or the data runs out.
std::optional<ScreenImage> giflib_screen(std::span<const std::uint8_t> original,
                                         platform::VideoMode mode, std::string& why) {
  Bytes file(original.begin(), original.end());
  giflib_memory::Reader reader{file};
  int error = 0;
  GifFileType* gif = giflib_memory::open(reader, &error);
  if (gif == nullptr) {
    why = giflib_error(error);
    return std::nullopt;
  }
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int ignored = 0;
      DGifCloseFile(gif, &ignored);
    }
  } closer{gif};
  const auto failed = [&]() {
    why = giflib_error(gif->Error);
    return std::nullopt;
  };

  ScreenImage screen;
  screen.width = mode.width;
  screen.height = mode.height;
  screen.pixels.assign(std::size_t{mode.width} * mode.height, 0);
  put_table(gif->SColorMap, screen);

  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return failed();
    if (record == TERMINATE_RECORD_TYPE) return screen;
    if (record == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif, &label, &data) == GIF_ERROR) return failed();
      while (data != nullptr) {
        if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return failed();
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  // The descriptor's 9 bytes follow the separator that giflib has just read.
  const std::size_t descriptor_at = reader.at;
  if (descriptor_at + 9 > file.size()) {
    why = "the file ends in the image descriptor";
    return std::nullopt;
  }
  const std::size_t height = file[descriptor_at + 6] | std::size_t{file[descriptor_at + 7]} << 8;
  file[descriptor_at + 6] = 0xFF;
  file[descriptor_at + 7] = 0xFF;
  if (DGifGetImageDesc(gif) == GIF_ERROR) return failed();
  const GifImageDesc& image = gif->Image;
  put_table(image.ColorMap, screen);
  const std::size_t code_size_at =
      descriptor_at + 9 + (image.ColorMap != nullptr ? 3u * image.ColorMap->ColorCount : 0u);
  const int min_code_size = code_size_at < file.size() ? file[code_size_at] : -1;
  const auto width = static_cast<std::size_t>(image.Width);
  if (min_code_size < 2 || min_code_size > 9 || width == 0) return screen;

  const std::vector<int> order = row_order(static_cast<int>(height), image.Interlace);
  for (std::size_t at = 0; at < width * 65535; ++at) {
    GifPixelType pixel = 0;
    if (DGifGetLine(gif, &pixel, 1) == GIF_ERROR) {
      if (gif->Error == D_GIF_ERR_EOF_TOO_SOON || gif->Error == D_GIF_ERR_READ_FAILED) break;
      // giflib calls a block terminator in place of the end code a defect, as it does some
      // corrupt codes, and decodes other corrupt codes its own way. Right after the image's last
      // pixel it is the terminator of an encoder that leaves the end code out; anywhere else the
      // two decoders may part before giflib notices.
      if (gif->Error == D_GIF_ERR_IMAGE_DEFECT && at == width * height) break;
      return failed();
    }
    const std::size_t line = at / width;
    const std::size_t x = at % width;
    // Past the height, plain lines go on down the screen and interlaced ones land on row 0.
    const std::size_t y = line < height     ? static_cast<std::size_t>(order[line])
                          : image.Interlace ? 0
                                            : line;
    if (x < mode.width && y < mode.height) screen.pixels[y * mode.width + x] = pixel;
  }
  return screen;
}

ScreenImage lorimex_screen(std::span<const std::uint8_t> file, std::int16_t mode) {
  EXPECT_TRUE(start_test_graphics(mode));
  {
    giftest::MemoryFile memory(file);
    show_gif();
  }
  const platform::Screen& s = platform::screen();
  return {s.width, s.height, s.pixels, s.dac};
}

// Empty when the two screens agree; otherwise where and how they differ first.
std::string difference(const ScreenImage& expected, const ScreenImage& actual) {
  std::ostringstream out;
  if (expected.width != actual.width || expected.height != actual.height) {
    out << "screen " << actual.width << "x" << actual.height << ", expected " << expected.width
        << "x" << expected.height;
    return out.str();
  }
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    if (expected.pixels[i] != actual.pixels[i] && wrong++ == 0) first = i;
  }
  if (wrong > 0) {
    out << wrong << " pixels differ, the first at " << first % expected.width << ","
        << first / expected.width << ": " << int{actual.pixels[first]} << ", expected "
        << int{expected.pixels[first]} << ". ";
  }
  for (std::size_t i = 0; i < expected.dac.size(); ++i) {
    const DacEntry& e = expected.dac[i];
    const DacEntry& a = actual.dac[i];
    if (e != a) {
      out << "DAC entry " << i << " is " << int{a.red} << "," << int{a.green} << "," << int{a.blue}
          << ", expected " << int{e.red} << "," << int{e.green} << "," << int{e.blue};
      break;
    }
  }
  return out.str();
}

// 320x200, 640x480 and 1024x768: small enough to clip most real pictures, and large enough for all.
constexpr std::int16_t compared_modes[] = {0, 2, 4};

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".gif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::filesystem::path> corpus_root() {
  const char* root = std::getenv("LORIMEX_TEST_CORPUS");
  if (root == nullptr || *root == '\0' || !std::filesystem::is_directory(root)) return std::nullopt;
  return std::filesystem::path(root);
}

TEST(GiflibOracle, CorpusPicturesLookTheSameAsGiflibShowsThem) {
  const auto root = corpus_root();
  if (!root) GTEST_SKIP() << "LORIMEX_TEST_CORPUS does not name a directory: corpus skipped";
  const auto files = corpus_files(*root);
  ASSERT_FALSE(files.empty()) << "no .gif files under " << root->string();

  std::size_t compared = 0;
  for (const auto& path : files) {
    const Bytes file = read_file(path);
    const std::string name = std::filesystem::relative(path, *root).string();
    const bool well_formed = name.rfind("broken", 0) != 0;
    for (std::int16_t mode : compared_modes) {
      std::string why;
      const auto expected = giflib_screen(file, platform::svga256_modes[mode], why);
      const ScreenImage actual = lorimex_screen(file, mode);
      if (!expected) {
        // A broken file giflib cannot decode still has to be shown without a fault; what it shows
        // is ours to decide.
        EXPECT_FALSE(well_formed) << name << ": giflib: " << why;
        continue;
      }
      ++compared;
      EXPECT_EQ(difference(*expected, actual), "") << name << " in mode " << mode;
    }
  }
  RecordProperty("compared", static_cast<int>(compared));
}

struct Generated {
  const char* kind;
  std::uint16_t width;
  std::uint16_t height;
  gifgen::EncodeOptions options;
  const char* what;
};

gifgen::EncodeOptions with(void (*change)(gifgen::EncodeOptions&)) {
  gifgen::EncodeOptions options;
  change(options);
  return options;
}

TEST(GiflibOracle, GeneratedPicturesLookTheSameAsGiflibShowsThem) {
  const Generated cases[] = {
      {"photo", 320, 200, {}, "a photo the size of mode 0"},
      {"photo", 1024, 768, {}, "a photo the size of mode 4"},
      {"photo", 1100, 40, {}, "wider than every mode"},
      {"drawing", 7, 900, {}, "taller than every mode"},
      {"noise", 333, 211, {}, "noise, which fills the table fastest"},
      {"flat", 640, 480, {}, "one colour, the longest strings"},
      {"drawing", 1, 1, {}, "a single pixel"},
      {"photo", 641, 479, with([](auto& o) { o.interlaced = true; }), "interlaced"},
      {"drawing", 13, 9, with([](auto& o) { o.interlaced = true; }), "interlaced, 9 rows"},
      {"photo", 320, 200, with([](auto& o) {
         o.global_table = false;
         o.local_table = true;
       }),
       "a local table only"},
      {"drawing", 200, 100, with([](auto& o) { o.min_code_size = 8; }), "minimum code size 8"},
      {"noise", 300, 200, with([](auto& o) { o.sub_block_size = 1; }), "sub-blocks of 1 byte"},
      {"photo", 300, 200, with([](auto& o) { o.sub_block_size = 7; }), "sub-blocks of 7 bytes"},
      {"photo", 300, 200, with([](auto& o) { o.sub_block_size = 254; }), "sub-blocks of 254"},
      {"photo", 400, 300, with([](auto& o) { o.clear_first = false; }), "no clear code first"},
      {"noise", 400, 300, with([](auto& o) { o.clear_when_full = false; }),
       "noise, the table left full"},
      {"photo", 400, 300, with([](auto& o) { o.clear_when_full = false; }),
       "a photo, the table left full"},
      {"drawing", 64, 64, with([](auto& o) {
         o.extensions = {{0xFE, {'4', '4', ',', ' ', ','}}, {0xF9, {0x01, 0x2C, 0x00, 0x2C}}};
       }),
       "extensions holding 0x2C"},
      {"photo", 100, 80, with([](auto& o) {
         o.left = 30;
         o.top = 20;
       }),
       "placed at 30,20"},
      {"drawing", 50, 50, with([](auto& o) { o.trailer = false; }), "no trailer"},
  };
  for (const Generated& c : cases) {
    const gifgen::Picture picture = gifgen::make_picture(c.kind, c.width, c.height, 7);
    const Bytes file = gifgen::encode_gif(picture, c.options);
    for (std::int16_t mode : compared_modes) {
      std::string why;
      const auto expected = giflib_screen(file, platform::svga256_modes[mode], why);
      ASSERT_TRUE(expected) << c.what << ": giflib: " << why;
      EXPECT_EQ(difference(*expected, lorimex_screen(file, mode)), "")
          << c.what << " in mode " << mode;
    }
  }
}

TEST(GiflibOracle, ALocalTableWinsOverTheGlobalOne) {
  const gifgen::Picture picture = gifgen::make_picture("photo", 160, 100, 3);
  gifgen::EncodeOptions options;
  options.local_table = true;
  Bytes file = gifgen::encode_gif(picture, options);
  // Make the global table differ from the local one, which covers all of its entries.
  const std::size_t entries = std::size_t{2} << (file[10] & 7);
  for (std::size_t i = 13; i < 13 + 3 * entries; ++i) file[i] = static_cast<std::uint8_t>(~file[i]);
  std::string why;
  const auto expected = giflib_screen(file, platform::svga256_modes[0], why);
  ASSERT_TRUE(expected) << why;
  EXPECT_EQ(difference(*expected, lorimex_screen(file, 0)), "");
}

}  // namespace
