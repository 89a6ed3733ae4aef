// The built program end to end: arguments, the dialogue on standard output byte for byte, the
// exit status and the snapshot of the screen.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/console_font.h"
#include "support/dialogue.h"
#include "support/png_reader.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace dialogue;

constexpr std::array<std::array<int, 2>, 7> mode_sizes{
    {{320, 200}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}, {640, 350}, {1280, 1024}}};

// A 4x2 picture with a 4-colour table. Every pixel follows a clear code, so all codes are three
// bits wide and the file needs no encoder to write.
std::vector<std::uint8_t> tiny_gif() {
  std::vector<std::uint8_t> gif = {
      'G',  'I', 'F', '8', '9', 'a', 4, 0, 2, 0,     // logical screen 4x2
      0x81,                                          // global table of 2^(1+1) = 4 entries
      0,    0,                                       // background, aspect
      255,  0,   0,                                  // 0: red
      128,  64,  4,                                  // 1: 6-bit 32, 16, 1
      0,    255, 0,                                  // 2: green
      3,    252, 255,                                // 3: 6-bit 0, 63, 63
      0x2C, 0,   0,   0,   0,   4,   0, 2, 0, 0x00,  // image 4x2 at 0,0, plain, no local table
      2,                                             // minimum code size
  };
  const int pixels[] = {1, 2, 3, 0, 3, 3, 1, 2};
  std::vector<int> codes;
  for (int p : pixels) {
    codes.push_back(4);
    codes.push_back(p);
  }
  codes.push_back(5);
  std::vector<std::uint8_t> data;
  unsigned accumulator = 0, bits = 0;
  for (int code : codes) {
    accumulator |= static_cast<unsigned>(code) << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(static_cast<std::uint8_t>(accumulator));
      accumulator >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) data.push_back(static_cast<std::uint8_t>(accumulator));
  gif.push_back(static_cast<std::uint8_t>(data.size()));
  gif.insert(gif.end(), data.begin(), data.end());
  gif.push_back(0);
  gif.push_back(0x3B);
  return gif;
}
const std::array<std::uint8_t, 8> tiny_pixels{1, 2, 3, 0, 3, 3, 1, 2};

class Viewer : public ::testing::Test {
 protected:
  fs::path write_picture(const std::string& relative) const {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    const auto bytes = tiny_gif();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  ProgramRun run(std::vector<std::string> arguments, std::string input,
                 std::map<std::string, std::string> env = {}) const {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.input = std::move(input);
    options.environment = std::move(env);
    options.environment.emplace("LORIMEX_DISPLAY", "none");
    options.working_directory = dir_.string();
    return run_lorimex(options);
  }

  std::string snapshot() const { return (dir_ / "screen.png").string(); }

  ScratchDir scratch_{"lorimex-e2e"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(Viewer, AnythingButOneArgumentGetsTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a.gif", "b.gif"}, {"a", "b", "c"}}) {
    const ProgramRun r = run(args, "0\n\n", {{"LORIMEX_SNAPSHOT", snapshot()}});
    EXPECT_EQ(r.out, banner + usage) << args.size() << " arguments";
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(snapshot())) << "graphics must not start";
  }
}

TEST_F(Viewer, ShowsThePictureInTheChosenMode) {
  write_picture("pic.gif");
  const ProgramRun r = run({"pic.gif"}, "2\n\n", {{"LORIMEX_SNAPSHOT", snapshot()}});
  EXPECT_EQ(r.out, banner + menu);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const auto png = read_palette_png(snapshot());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 640u);
  EXPECT_EQ(png->height, 480u);
  EXPECT_EQ(png->color_type, 3);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_FALSE(png->has_transparency);
  ASSERT_EQ(png->palette.size(), 256u);
  // Each 8-bit component lost its two low bits in the DAC and is widened back for the monitor.
  using Rgb = std::array<std::uint8_t, 3>;
  EXPECT_EQ(png->palette[0], (Rgb{255, 0, 0}));
  EXPECT_EQ(png->palette[1], (Rgb{130, 65, 4}));
  EXPECT_EQ(png->palette[2], (Rgb{0, 255, 0}));
  EXPECT_EQ(png->palette[3], (Rgb{0, 255, 255}));
  for (std::size_t i = 4; i < 256; ++i) EXPECT_EQ(png->palette[i], (Rgb{0, 0, 0})) << i;
  for (std::size_t i = 0; i < tiny_pixels.size(); ++i) {
    EXPECT_EQ(png->indices[(i / 4) * 640 + i % 4], tiny_pixels[i]) << "pixel " << i;
  }
  EXPECT_EQ(png->indices[4], 0) << "nothing right of the picture";
  EXPECT_EQ(png->indices[2 * 640], 0) << "nothing below the picture";
}

// Every reply from 0 to 7 under each adapter: the mode the driver takes (7 acts as 6), or the
// card's refusal, after which the first pixel ends the program.
TEST_F(Viewer, EveryModeUnderEveryAdapter) {
  write_picture("pic.gif");
  struct Adapter {
    const char* name;
    std::array<bool, 7> has;
  };
  const Adapter adapters[] = {
      {"svga", {true, true, true, true, true, true, true}},
      {"vesa", {true, true, true, true, true, false, true}},
      {"vga", {true, false, false, false, false, false, false}},
  };
  for (const Adapter& adapter : adapters) {
    for (int reply = 0; reply <= 7; ++reply) {
      SCOPED_TRACE(std::string(adapter.name) + " mode " + std::to_string(reply));
      fs::remove(snapshot());
      const ProgramRun r =
          run({"pic.gif"}, std::to_string(reply) + "\n\n",
              {{"LORIMEX_SNAPSHOT", snapshot()}, {"LORIMEX_ADAPTER", adapter.name}});
      const int mode = reply > 6 ? 6 : reply;
      if (adapter.has[mode]) {
        EXPECT_EQ(r.out, banner + menu);
        EXPECT_EQ(r.status, 0);
        const auto png = read_palette_png(snapshot());
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->width, static_cast<unsigned>(mode_sizes[mode][0]));
        EXPECT_EQ(png->height, static_cast<unsigned>(mode_sizes[mode][1]));
        EXPECT_EQ(png->indices[0], tiny_pixels[0]);
      } else {
        EXPECT_EQ(r.out, banner + menu + not_supported + not_supported + bgi_error);
        EXPECT_EQ(r.status, 255);
        EXPECT_FALSE(fs::exists(snapshot()));
      }
    }
  }
}

// Graphics were on when the message came: the BIOS drew it into the screen, so the snapshot (and
// every display) shows it, light grey from the default palette on the black of the fresh mode,
// two lines of text down.
TEST_F(Viewer, MissingFileIsReportedOnTheGraphicsScreen) {
  std::string why;
  const std::optional<ConsoleFont> font = read_console_font(why);
  ASSERT_TRUE(font.has_value()) << why;
  struct Case {
    const char* mode;
    unsigned width, height;
  };
  for (const Case& c : {Case{"0", 320, 200}, Case{"4", 1024, 768}}) {
    SCOPED_TRACE(c.mode);
    const ProgramRun r =
        run({"PIC1"}, std::string(c.mode) + "\n\n", {{"LORIMEX_SNAPSHOT", snapshot()}});
    EXPECT_EQ(r.out, banner + menu + could_not_find("PIC1.GIF"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
    const auto png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, c.width);
    ASSERT_EQ(png->height, c.height);
    const std::vector<std::uint8_t> expected =
        text_on_black(*font, c.width, c.height, could_not_find("PIC1.GIF"), 7);
    std::size_t wrong = 0;
    std::size_t lit = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      wrong += png->indices[i] != expected[i];
      lit += expected[i] != 0;
    }
    EXPECT_EQ(wrong, 0u) << "pixels differ from the font's glyphs";
    EXPECT_GT(lit, 100u) << "the message draws no pixels";
    using Rgb = std::array<std::uint8_t, 3>;
    EXPECT_EQ(png->palette[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(png->palette[7], (Rgb{170, 170, 170}));
  }
}

TEST_F(Viewer, MissingFileAfterARefusedMode) {
  const ProgramRun r =
      run({"gone.gif"}, "1\n\n", {{"LORIMEX_ADAPTER", "vga"}, {"LORIMEX_SNAPSHOT", snapshot()}});
  EXPECT_EQ(r.out, banner + menu + not_supported + not_supported + could_not_find("gone.gif"));
  EXPECT_EQ(r.status, 2);
  // The key wait and closegraph came, with graphics never on: no screen to write.
  EXPECT_FALSE(fs::exists(snapshot()));
  EXPECT_EQ(r.err, "");
}

// The name typed, completed with ".GIF" only when it holds no dot anywhere.
TEST_F(Viewer, CompletesTheFileName) {
  struct Case {
    std::string argument;
    std::string opened;  // relative to the working directory
  };
  const std::string long_dir =
      std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
  const Case cases[] = {
      {"PIC1", "PIC1.GIF"},
      {"pic1", "pic1.GIF"},
      {"PIC1.IMG", "PIC1.IMG"},
      {"PIC1.", "PIC1."},
      {"sub.d/PIC1", "sub.d/PIC1"},
      {std::string(75, 'n'), std::string(75, 'n') + ".GIF"},
      {std::string(75, 'm') + ".gif", std::string(75, 'm') + ".gif"},
      // Longer than any fixed buffer of the past: completed and opened all the same.
      {long_dir + "/pic", long_dir + "/pic.GIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    fs::remove_all(dir_ / "a");
    fs::remove(snapshot());
    {
      const ProgramRun missing = run({c.argument}, "0\n\n");
      EXPECT_EQ(missing.out, banner + menu + could_not_find(c.opened));
      EXPECT_EQ(missing.status, 2);
    }
    const fs::path picture = write_picture(c.opened);
    const ProgramRun shown = run({c.argument}, "0\n\n", {{"LORIMEX_SNAPSHOT", snapshot()}});
    EXPECT_EQ(shown.out, banner + menu);
    EXPECT_EQ(shown.status, 0);
    const auto png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->indices[0], tiny_pixels[0]);
    fs::remove(picture);
  }
}

// The DOS program appended ".GIF" on a file system that ignored case: here the appended extension
// finds the file whatever the case of its letters, the exact ".GIF" first, then the smallest
// spelling in byte order; the directory part and the name before the extension are looked up as
// typed, and a name typed with its extension is opened as typed. The message names the completed
// name. Each case's directory holds the files listed (a trailing "/" makes a directory); the one
// that should open holds the picture, the others text with no image in it.
TEST_F(Viewer, FindsTheCompletedNameWhateverTheCaseOfItsExtension) {
  struct Case {
    std::vector<std::string> files;
    std::string argument;
    std::string opened;  // empty: none, and the message names `reported`
    std::string reported;
  };
  const std::string absolute = (dir_ / "logo").string();
  const Case cases[] = {
      {{"logo.gif"}, "logo", "logo.gif", ""},
      {{"logo.Gif"}, "logo", "logo.Gif", ""},
      {{"logo.gif", "logo.GIF"}, "logo", "logo.GIF", ""},
      {{"logo.gif", "logo.gIf", "logo.giF"}, "logo", "logo.gIf", ""},
      {{"pics/logo.gif"}, "pics/logo", "pics/logo.gif", ""},
      {{"logo.gif"}, absolute, absolute + ".gif", ""},
      {{"pics/logo.gif"}, "PICS/logo", "", "PICS/logo.GIF"},
      {{"LOGO.gif"}, "logo", "", "logo.GIF"},
      {{"logo.gif"}, "logo.GIF", "", "logo.GIF"},
      {{"logo.gifs", "logo.gi", "xlogo.gif", "logo.jif"}, "logo", "", "logo.GIF"},
      // An entry by the exact name is the one opened, even when it holds no picture.
      {{"logo.GIF/", "logo.gif"}, "logo", "", "logo.GIF"},
  };
  const std::vector<std::uint8_t> text = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument + " among " + std::to_string(c.files.size()) + " files, first " +
                 c.files.front());
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      fs::remove_all(entry.path());
    }
    for (const std::string& file : c.files) {
      if (file.ends_with('/')) {
        fs::create_directories(dir_ / file);
      } else if (dir_ / file == fs::path(c.opened) || file == c.opened) {
        write_picture(file);
      } else {
        fs::create_directories((dir_ / file).parent_path());
        std::ofstream(dir_ / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(text.data()),
                   static_cast<std::streamsize>(text.size()));
      }
    }
    const ProgramRun r = run({c.argument}, "0\n\n", {{"LORIMEX_SNAPSHOT", snapshot()}});
    EXPECT_EQ(r.err, "");
    if (c.opened.empty()) {
      EXPECT_EQ(r.out, banner + menu + could_not_find(c.reported));
      EXPECT_EQ(r.status, 2);
      continue;
    }
    EXPECT_EQ(r.out, banner + menu);
    EXPECT_EQ(r.status, 0);
    const auto png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    for (std::size_t x = 0; x < 4; ++x) {
      EXPECT_EQ(png->indices[x], tiny_pixels[x]) << "the picture's first row, x = " << x;
    }
  }
}

// What each reply to the prompt does. Without a number, or with a negative one, no mode is chosen
// and graphics stay off; a number beyond 16 bits is clamped, so a huge positive reply is a mode
// no card has and a huge negative one declines like -1.
TEST_F(Viewer, RepliesToThePrompt) {
  write_picture("pic.gif");
  const std::string refused = not_supported + not_supported + bgi_error;
  struct Case {
    std::string input;
    int mode;  // the mode shown, or -1 when graphics stay off
    std::string after_menu;
  };
  const Case cases[] = {
      {"2\n", 2, ""},
      {"   3\n", 3, ""},
      {"\n\n\n1\n", 1, ""},
      {"\t+4\n", 4, ""},
      {"4x\n", 4, ""},
      {"0x10\n", 0, ""},
      {"5\n", 5, ""},
      {"6\n", 6, ""},
      {"-1\n", -1, bgi_error},
      {"", -1, bgi_error},
      {"\n\n", -1, bgi_error},
      {"abc\n", -1, bgi_error},
      {"-\n", -1, bgi_error},
      {"32768\n", -1, refused},
      {"2147483648\n", -1, refused},
      {"9999999999\n", -1, refused},
      {"-9999999999\n", -1, bgi_error},
      {"258\n", 2, ""},
      {std::string(10240, '7') + "\n", -1, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("reply \"" + c.input.substr(0, 20) + "\"");
    fs::remove(snapshot());
    const ProgramRun r = run({"pic.gif"}, c.input, {{"LORIMEX_SNAPSHOT", snapshot()}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, banner + menu + c.after_menu);
    if (c.mode < 0) {
      EXPECT_EQ(r.status, 255);
      EXPECT_FALSE(fs::exists(snapshot()));
    } else {
      EXPECT_EQ(r.status, 0);
      const auto png = read_palette_png(snapshot());
      ASSERT_TRUE(png.has_value());
      EXPECT_EQ(png->width, static_cast<unsigned>(mode_sizes[c.mode][0]));
    }
  }
}

TEST_F(Viewer, OnATerminalThePictureStaysUntilAFreshKey) {
  write_picture("pic.gif");
  ProgramOptions options;
  options.arguments = {"pic.gif"};
  options.environment = {{"LORIMEX_DISPLAY", "none"}};
  options.working_directory = dir_.string();
  options.terminal = true;
  // The line feed that ends the number is no key: the wait takes a key typed after it.
  options.input = "0\n";
  options.hold_input = std::chrono::milliseconds(700);
  options.late_input = "k";
  options.timeout = std::chrono::seconds(20);
  const ProgramRun r = run_lorimex(options);
  EXPECT_FALSE(r.ended_before_late_input) << "the program ended without waiting for a key";
  EXPECT_FALSE(r.timed_out) << "the key did not end the wait";
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Viewer, ClosedInputNeverHangsTheKeyWait) {
  write_picture("pic.gif");
  // The number is the last byte of the input: the key wait meets the end at once.
  const ProgramRun r = run({"pic.gif"}, "0");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Viewer, BadSettingsAreRefusedWithOneLine) {
  write_picture("pic.gif");
  const ProgramRun r = run({"pic.gif"}, "0\n\n", {{"LORIMEX_ADAPTER", "ega"}});
  EXPECT_EQ(r.err, "lorimex: LORIMEX_ADAPTER must be one of svga, vesa, vga; using svga\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Viewer, UnwritableSnapshotIsReportedAndTheRunGoesOn) {
  write_picture("pic.gif");
  const ProgramRun r =
      run({"pic.gif"}, "0\n\n", {{"LORIMEX_SNAPSHOT", (dir_ / "no/such/dir/s.png").string()}});
  EXPECT_EQ(r.out, banner + menu);
  EXPECT_NE(r.err.find("cannot write the snapshot"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
}

}  // namespace
