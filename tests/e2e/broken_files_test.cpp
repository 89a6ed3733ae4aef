// Broken picture files through the built viewer, one per way of breaking a GIF decoder: each row
// says what the screen shows afterwards, and the run must end on its own, with status 0 and nothing
// on standard error (under the sanitizer build: no report). Then a picture of our own generator cut
// at every boundary between its sections, and names that cannot be opened at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/broken_gifs.h"
#include "support/console_font.h"
#include "support/dialogue.h"
#include "support/png_reader.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "tools/gif_encoder.h"

namespace fs = std::filesystem;

namespace {

using broken::Bytes;
using Rgb = std::array<std::uint8_t, 3>;

using dialogue::banner;
using dialogue::could_not_find;
using dialogue::menu;

constexpr unsigned screen_width = 320;  // mode 0, the reply every run gives
constexpr unsigned screen_height = 200;

constexpr Rgb black{0, 0, 0};
constexpr Rgb red{255, 0, 0};
constexpr Rgb white{255, 255, 255};

// What the screen shows: rows from the top, each from x = 0. Every other pixel is index 0.
using Rows = std::vector<Bytes>;

Rows wrap(const Bytes& pixels, std::size_t width) {
  Rows rows;
  for (std::size_t at = 0; at < pixels.size(); at += width) {
    const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(at);
    rows.emplace_back(from,
                      from + static_cast<std::ptrdiff_t>(std::min(width, pixels.size() - at)));
  }
  return rows;
}

// One pixel at x = 0 on every `step`-th row.
Rows column(const Bytes& pixels, std::size_t step) {
  Rows rows;
  for (std::uint8_t p : pixels) {
    rows.resize(rows.size() + step);
    rows[rows.size() - step] = {p};
  }
  return rows;
}

// The pixels of broken::literals: 1 2 3 1 2 3 ...
Bytes literal_pixels(std::size_t count) {
  Bytes pixels;
  for (std::size_t i = 0; i < count; ++i) pixels.push_back(static_cast<std::uint8_t>(i % 3 + 1));
  return pixels;
}

// The literals that fill the table, then slot 4095 (the last two of them) and the literal 2.
Bytes full_table_pixels() {
  Bytes pixels = literal_pixels(broken::full_table_literals);
  const std::size_t n = pixels.size();
  pixels.insert(pixels.end(), {pixels[n - 2], pixels[n - 1], 2});
  return pixels;
}

Bytes prefix(Bytes pixels, std::size_t count) {
  pixels.resize(count);
  return pixels;
}

class BrokenFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Bytes& bytes) const {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Runs the viewer on `argument` in mode 0; the key wait meets the end of the input.
  ProgramRun view(const std::string& argument,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    fs::remove(snapshot());
    ProgramOptions options;
    options.arguments = {argument};
    options.input = "0\n";
    options.environment = {{"LORIMEX_DISPLAY", "none"}, {"LORIMEX_SNAPSHOT", snapshot()}};
    options.working_directory = dir_.string();
    options.timeout = timeout;
    return run_lorimex(options);
  }

  std::string snapshot() const { return (dir_ / "screen.png").string(); }

  ScratchDir scratch_{"lorimex-broken"};
  const fs::path dir_ = scratch_.path();
};

// The screen against `rows`, all of it; says where it first differs and how often.
::testing::AssertionResult screen_is(const PaletteImage& png, const Rows& rows) {
  if (png.width != screen_width || png.height != screen_height) {
    return ::testing::AssertionFailure() << "a " << png.width << "x" << png.height << " screen";
  }
  std::size_t wrong = 0;
  std::string first;
  for (unsigned y = 0; y < screen_height; ++y) {
    for (unsigned x = 0; x < screen_width; ++x) {
      const unsigned want = y < rows.size() && x < rows[y].size() ? rows[y][x] : 0;
      const unsigned got = png.indices[std::size_t{y} * screen_width + x];
      if (got != want && wrong++ == 0) {
        // A stream rather than a chain of string +, which GCC 12 at -O3 warns about falsely.
        std::ostringstream where;
        where << "(" << x << ", " << y << ") is " << got << ", not " << want;
        first = where.str();
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ; first " << first;
}

struct BrokenFile {
  std::string name;
  Bytes file;
  Rows screen;
  std::vector<std::pair<std::size_t, Rgb>> palette;  // DAC entries as the snapshot widens them
};

TEST_F(BrokenFiles, EachClassEndsWithAScreenOfWhatTheFileHeld) {
  const Bytes eight = {1, 2, 3, 1, 2, 3, 1, 2};  // broken::eight_pixels
  const Bytes past_the_line = {1, 2, 1, 2, 2, 1, 1, 2, 2};
  const Rows six_pixels = {{3, 1, 2, 3}, {1, 2}};
  const std::vector<BrokenFile> cases = {
      {"code-above-next-slot", broken::code_above_next_slot(), {{3, 3, 3}}, {}},
      {"codes-into-a-full-table",
       broken::codes_into_a_full_table(),
       wrap(full_table_pixels(), 320),
       {}},
      // Pixels up to the looping code, and nothing after it.
      {"self-referencing-chain", broken::self_referencing_chain(), {{1, 1, 1, 0, 0, 1}}, {}},
      // Refused sizes paint nothing; the palette was loaded before the image was looked at.
      {"min-code-size-0", broken::min_code_size(0), {}, {{1, red}}},
      {"min-code-size-1", broken::min_code_size(1), {}, {{1, red}}},
      {"min-code-size-10", broken::min_code_size(10), {}, {{1, red}}},
      {"min-code-size-12", broken::min_code_size(12), {}, {{1, red}}},
      {"min-code-size-255", broken::min_code_size(255), {}, {{1, red}}},
      {"min-code-size-9", broken::min_code_size_9(), {{44}}, {}},
      // No columns: refused, nothing painted.
      {"size-0x0", broken::eight_pixels(0, 0), {}, {}},
      {"size-0x5", broken::eight_pixels(0, 5), {}, {}},
      // Plain lines are not held to the height; interlaced ones all land on row 0.
      {"size-4x0", broken::eight_pixels(4, 0), wrap(eight, 4), {}},
      {"size-4x0-interlaced", broken::eight_pixels(4, 0, broken::interlaced), {{2, 3, 1, 2}}, {}},
      {"size-65535x65535", broken::eight_pixels(65535, 65535), {eight}, {}},
      {"size-65535x65535-interlaced",
       broken::eight_pixels(65535, 65535, broken::interlaced),
       {eight},
       {}},
      {"wide-line", broken::wide_line(), {literal_pixels(320)}, {}},
      {"tall-interlaced", broken::tall_interlaced(), column(literal_pixels(25), 8), {}},
      {"strings-past-the-line-1",
       broken::strings_past_the_line(1, 9),
       column(past_the_line, 1),
       {}},
      {"strings-past-the-line-2", broken::strings_past_the_line(2, 2), wrap(past_the_line, 2), {}},
      // The last line holds only what was decoded: the line before it is not painted again.
      {"ends-inside-the-raster", broken::ends_inside_the_raster(), six_pixels, {}},
      {"sub-block-cut-short", broken::sub_block_cut_short(), six_pixels, {}},
      {"terminator-before-the-end-code", broken::terminator_before_the_end_code(), six_pixels, {}},
      {"colours-beyond-the-table",
       broken::colours_beyond_the_table(),
       {{200, 255, 1}},
       {{1, red}, {200, black}, {255, black}}},
      {"no-trailer", broken::no_trailer(), wrap(eight, 4), {}},
      {"no-image", broken::no_image(), {}, {{1, red}}},
      // Text: no byte 0x2C, so no image is found.
      {"not-a-gif", broken::not_a_gif(), {}, {}},
      // Every byte past the end is -1: the flags ask for 256 entries, each component all ones.
      {"empty", {}, {}, {{0, white}, {255, white}}},
  };
  for (const BrokenFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.name + ".gif";
    write(file, c.file);
    const ProgramRun r = view(file);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + menu);
    EXPECT_EQ(r.err, "");
    const std::optional<PaletteImage> png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(screen_is(*png, c.screen));
    for (const auto& [index, colour] : c.palette) {
      EXPECT_EQ(png->palette[index], colour) << "DAC entry " << index;
    }
  }
}

// Where each section of a well-formed file ends: after the signature, the screen descriptor, the
// colour table, each extension, the image descriptor, the minimum code size, each data sub-block,
// the block terminator and the trailer.
struct Sections {
  std::vector<std::size_t> before_image;  // cuts that leave no image to decode
  std::size_t code_size_end = 0;
  std::vector<std::size_t> sub_block_ends;
  std::size_t terminator_end = 0;
};

Sections find_sections(const Bytes& gif) {
  Sections s;
  std::size_t at = 6;
  s.before_image = {0, at};
  at += 7;
  s.before_image.push_back(at);
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  s.before_image.push_back(at);
  while (gif.at(at) == 0x21) {
    at += 2;
    while (gif.at(at) != 0) at += 1 + gif[at];
    s.before_image.push_back(++at);
  }
  s.before_image.push_back(at + 1);  // the separator alone
  at += 10;
  s.before_image.push_back(at);
  s.code_size_end = ++at;
  while (gif.at(at) != 0) {
    at += 1 + gif[at];
    s.sub_block_ends.push_back(at);
  }
  s.terminator_end = ++at;
  return s;
}

TEST_F(BrokenFiles, APictureCutAtEverySectionBoundaryShowsAPrefixOfItself) {
  gifgen::Picture picture = gifgen::make_picture("photo", 40, 30, 7);
  // No pixel is 0, so that every painted pixel can be told from the cleared screen.
  for (std::uint8_t& p : picture.pixels) p = p == 0 ? 1 : p;
  gifgen::EncodeOptions options;
  options.extensions = {{0xF9, {0x00, 0x0A, 0x00, 0x00}},
                        {0xFE, {'c', 'u', 't', ' ', 'h', 'e', 'r', 'e'}}};
  const Bytes whole = gifgen::encode_gif(picture, options);
  const Sections sections = find_sections(whole);
  ASSERT_EQ(sections.terminator_end + 1, whole.size());
  ASSERT_GE(sections.sub_block_ends.size(), 3u) << "too few sub-blocks to cut between";

  const auto cut = [&](std::size_t length) {
    SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
    write("cut.gif", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    const ProgramRun r = view("cut.gif");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::optional<PaletteImage> png = read_palette_png(snapshot());
    EXPECT_TRUE(png.has_value());
    return png;
  };
  // How many pixels, in the order they were encoded, stand on the screen before the first one
  // that differs; once the picture stops, the screen must be empty.
  const auto painted_prefix = [&](const PaletteImage& png) -> std::optional<std::size_t> {
    const std::size_t total = picture.pixels.size();
    std::size_t n = 0;
    while (n < total && png.indices[(n / 40) * screen_width + n % 40] == picture.pixels[n]) ++n;
    Rows rows = wrap(prefix(picture.pixels, n), 40);
    if (!screen_is(png, rows)) return std::nullopt;
    return n;
  };

  for (std::size_t length : sections.before_image) {
    const auto png = cut(length);
    if (png) {
      EXPECT_TRUE(screen_is(*png, {})) << "cut at " << length;
    }
  }
  std::size_t shown = 0;
  {
    const auto png = cut(sections.code_size_end);
    if (png) {
      EXPECT_TRUE(screen_is(*png, {})) << "cut after the minimum code size";
    }
  }
  for (std::size_t i = 0; i < sections.sub_block_ends.size(); ++i) {
    const auto png = cut(sections.sub_block_ends[i]);
    if (!png) continue;
    const std::optional<std::size_t> n = painted_prefix(*png);
    ASSERT_TRUE(n.has_value()) << "after sub-block " << i + 1 << " the screen holds more than a "
                               << "prefix of the picture";
    // A sub-block of 255 bytes holds at least 170 codes, so each one shows more.
    EXPECT_GT(*n, shown) << "after sub-block " << i + 1;
    shown = *n;
  }
  EXPECT_EQ(shown, picture.pixels.size()) << "the sub-block with the end code completes it";
  for (std::size_t length : {sections.terminator_end, whole.size()}) {
    const auto png = cut(length);
    if (png) {
      EXPECT_TRUE(screen_is(*png, wrap(picture.pixels, 40))) << "cut at " << length;
    }
  }
}

// A name that holds no picture the viewer can read, whatever the reason, gets the message on the
// graphics screen and status 2, without a hang: a directory, a loop of links, a path through a
// file, a FIFO that nobody writes to (the open does not wait for one), an endless device (zeros,
// never a byte 0x2C), and a file the user may not read.
TEST_F(BrokenFiles, NamesThatHoldNoPictureAreReportedOnTheGraphicsScreen) {
  fs::create_directories(dir_ / "album.gif");
  fs::create_symlink("loop.gif", dir_ / "loop.gif");
  write("plain.gif", broken::no_image());
  std::string why;
  const std::optional<ConsoleFont> font = read_console_font(why);
  ASSERT_TRUE(font.has_value()) << why;
  ASSERT_EQ(mkfifo((dir_ / "pipe.gif").c_str(), 0600), 0);
  const fs::path locked = write("locked.gif", broken::no_image());
  fs::permissions(locked, fs::perms::none);
  const struct {
    const char* name;
    // Permissions do not bind root, so the program then runs as an unprivileged user, for whom
    // the scratch directory is opened up.
    bool unprivileged;
  } cases[] = {
      {"album.gif", false}, {"loop.gif", false},    {"plain.gif/inner.gif", false},
      {"pipe.gif", false},  {"/dev/./zero", false}, {"locked.gif", true},
  };
  fs::permissions(dir_, fs::perms::all);
  // The built program may lie where that user cannot reach it (a checkout in root's home, or in a
  // directory of mode 700), so the user runs a copy of it from the scratch directory. Without the
  // display module beside it the copy runs headless, which is all the case asks.
  const fs::path program = dir_ / "lorimex";
  fs::copy_file(lorimex_binary(), program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(snapshot());
    ProgramOptions options;
    options.arguments = {c.name};
    options.input = "0\n";
    options.environment = {{"LORIMEX_DISPLAY", "none"}, {"LORIMEX_SNAPSHOT", snapshot()}};
    options.working_directory = dir_.string();
    options.timeout = std::chrono::seconds(10);
    options.unprivileged = c.unprivileged;
    if (c.unprivileged) options.program = program.string();
    const ProgramRun r = run_lorimex(options);
    ASSERT_FALSE(r.timed_out);
    // The scratch directory, and so the copy, lie in the system's temporary directory: a user who
    // cannot enter that is a matter of the machine, not of the program.
    if (c.unprivileged && (r.status == 126 || r.status == 127)) {
      skipped += std::string(c.name) + ": the unprivileged user cannot enter " +
                 fs::temp_directory_path().string() + "\n";
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner + menu + could_not_find(c.name));
    EXPECT_EQ(r.err, "");
    const std::optional<PaletteImage> png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    // Nothing but the message, which the BIOS drew on the screen.
    EXPECT_TRUE(png->indices ==
                text_on_black(*font, screen_width, screen_height, could_not_find(c.name), 7));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
