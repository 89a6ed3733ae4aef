// The screen shown while a picture is painted (the kernel's look at the clock every so many rows),
// the number settings, and the paced serial line, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/display.h"
#include "platform/graphics.h"
#include "platform/serial_line.h"
#include "platform/settings.h"
#include "support/graphics_fixture.h"
#include "support/png_reader.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;

// What the kernel asked the display to show part-way, and the screen's row as it was then.
struct Shown {
  std::uint32_t first_row;
  std::uint32_t end_row;
  std::uint8_t last_row_colour;  // the band's last row at x = 0, when it was shown
};
std::vector<Shown> shown;
std::chrono::milliseconds interval{50};
// How many times the kernel asked the display whether it was closed.
unsigned closed_looks = 0;

class WatchingDisplay final : public platform::Display {
 public:
  void wait_key(const platform::Screen&) override {}
  std::chrono::milliseconds progress_interval() const override { return interval; }
  void show_progress(const platform::Screen& screen, std::uint32_t first_row,
                     std::uint32_t end_row) override {
    shown.push_back({first_row, end_row, screen.at(0, end_row - 1)});
  }
  bool closed() override {
    ++closed_looks;
    return false;
  }
};

std::unique_ptr<platform::Display> open_watching(const platform::Screen&) {
  return std::make_unique<WatchingDisplay>();
}

// Paints rows first..end-1 (mode 0 has 200) in colour 7, as the row painter does.
void paint_rows(unsigned first, unsigned end) {
  for (unsigned y = first; y < end; ++y) {
    for (int x = 0; x < 320; ++x) putpixel(x, static_cast<int>(y), 7);
    platform::row_painted(y);
  }
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::initializer_list<TestSetting> settings) {
    shown.clear();
    interval = 50ms;
    closed_looks = 0;
    platform::set_display_opener(open_watching);
    mode_set_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_test_graphics(0, settings));
  }
  void TearDown() override {
    closegraph();
    platform::set_display_opener(nullptr);
  }
  // Taken just before the mode set: the mode set is no earlier.
  std::chrono::steady_clock::time_point mode_set_at;
};

TEST_F(Progress, APicturePaintedAtOnceIsShownOnlyAtTheKeyWait) {
  interval = 1ms;
  paint_rows(0, 200);
  platform::show_progress_if_due();
  EXPECT_TRUE(shown.empty());
}

TEST_F(Progress, RowsPaintedLaterAreShownAsOneBandAtMostOnceAnInterval) {
  paint_rows(0, 10);
  std::this_thread::sleep_for(110ms);
  // The clock is looked at on the 16th row: every row since the mode set is in the band, and the
  // screen holds them when it is shown.
  paint_rows(10, 16);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first_row, 0u);
  EXPECT_EQ(shown[0].end_row, 16u);
  EXPECT_EQ(shown[0].last_row_colour, 7);
  // Within the interval nothing more is shown, however many rows.
  paint_rows(16, 48);
  EXPECT_EQ(shown.size(), 1u);
  std::this_thread::sleep_for(60ms);
  paint_rows(48, 64);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].first_row, 16u);
  EXPECT_EQ(shown[1].end_row, 64u);
}

TEST_F(Progress, ABandIsCutToTheScreenAndRowsBelowItAloneShowNothing) {
  std::this_thread::sleep_for(110ms);
  // An image taller than the mode: its rows go on below the screen, where putpixel drops them.
  paint_rows(190, 206);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first_row, 190u);
  EXPECT_EQ(shown[0].end_row, 200u);
  std::this_thread::sleep_for(60ms);
  paint_rows(206, 222);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Progress, AReaderWaitingBetweenRowsShowsThemWithoutWaitingForTheSixteenth) {
  std::this_thread::sleep_for(110ms);
  paint_rows(0, 3);
  EXPECT_TRUE(shown.empty());
  platform::show_progress_if_due();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first_row, 0u);
  EXPECT_EQ(shown[0].end_row, 3u);
  // Nothing new: nothing to show.
  std::this_thread::sleep_for(60ms);
  platform::show_progress_if_due();
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Progress, ADisplayThatShowsNoPaintingIsNeverAsked) {
  interval = 0ms;
  std::this_thread::sleep_for(110ms);
  paint_rows(0, 200);
  platform::show_progress_if_due();
  EXPECT_TRUE(shown.empty());
}

TEST_F(Progress, WhetherTheDisplayWasClosedIsAskedFrom20MsAfterTheModeSetAndAtMostEvery20Ms) {
  // Far more looks at the clock than 20 ms allow, in the first 20 ms and at the end.
  for (int picture = 0; picture < 40; ++picture) paint_rows(0, 200);
  // Not asked in its first 20 ms, where they have not passed yet (on a machine that slow, the
  // bounds at the end still hold).
  const bool within_first = std::chrono::steady_clock::now() < mode_set_at + 20ms;
  if (within_first) {
    EXPECT_EQ(closed_looks, 0u);
  }
  std::this_thread::sleep_for(110ms);
  // One look at the clock, once the first look is due.
  paint_rows(0, 16);
  if (within_first) {
    EXPECT_EQ(closed_looks, 1u);
  }
  std::this_thread::sleep_for(30ms);
  for (int picture = 0; picture < 40; ++picture) paint_rows(0, 200);
  const auto elapsed = std::chrono::steady_clock::now() - mode_set_at;
  EXPECT_GE(closed_looks, 2u);
  EXPECT_LE(closed_looks, static_cast<unsigned>(elapsed / 20ms));
}

// A display whose libraries are still being loaded at the mode set: it opens once they are, or
// once it must show something, on the screen as painted so far.
bool libraries_loaded = false;
unsigned opens = 0;
std::uint8_t last_row_at_open = 0;  // row 199 at x = 0 as the display opened

// What the program had written to standard output when the display opened, where a test captures
// it.
bool capturing_output = false;
std::string output_at_open;

std::unique_ptr<platform::Display> open_counting(const platform::Screen& screen) {
  ++opens;
  last_row_at_open = screen.at(0, 199);
  if (capturing_output) {
    std::fflush(stdout);
    output_at_open = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
  }
  return std::make_unique<WatchingDisplay>();
}

class LateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    shown.clear();
    interval = 50ms;
    closed_looks = 0;
    opens = 0;
    libraries_loaded = false;
    platform::set_display_opener(open_counting, [] { return libraries_loaded; });
    ASSERT_TRUE(start_test_graphics(0, {}));
    mode_set_done = std::chrono::steady_clock::now();
  }
  void TearDown() override {
    closegraph();
    platform::set_display_opener(nullptr);
  }
  std::chrono::steady_clock::time_point mode_set_done;
};

TEST_F(LateDisplay, APicturePaintedBeforeItIsReadyIsOnItWhenTheKeyWaitOpensIt) {
  paint_rows(0, 200);
  platform::show_progress_if_due();
  EXPECT_EQ(opens, 0u);
  console_wait_key();
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(last_row_at_open, 7);
  console_wait_key();
  EXPECT_EQ(opens, 1u);
}

TEST_F(LateDisplay, OpensAtTheFirstLookOnceReadyAndShowsTheRowsPaintedBeforeInTheFirstBand) {
  paint_rows(0, 16);
  EXPECT_EQ(opens, 0u);
  libraries_loaded = true;
  paint_rows(16, 32);
  ASSERT_EQ(opens, 1u);
  const auto opened_at = std::chrono::steady_clock::now();
  // The first band waits out the picture's first 100 ms as ever; the rows painted before the
  // display opened are in it. Closing is not looked for at the opening itself.
  EXPECT_TRUE(shown.empty());
  const bool quick = opened_at < mode_set_done + 20ms;
  if (quick) {
    EXPECT_EQ(closed_looks, 0u);
  }
  std::this_thread::sleep_for(110ms);
  paint_rows(32, 48);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first_row, 0u);
  EXPECT_EQ(shown[0].end_row, 48u);
  EXPECT_EQ(closed_looks, 1u);
}

TEST_F(LateDisplay, IsNeverOpenedWhenGraphicsEndWithNothingShown) {
  paint_rows(0, 200);
  closegraph();
  EXPECT_EQ(opens, 0u);
}

TEST_F(LateDisplay, ConsoleTextOpensItBeforeTheTextIsWritten) {
  capturing_output = true;
  ::testing::internal::CaptureStdout();
  console_print("text");
  std::fflush(stdout);
  const std::string after = ::testing::internal::GetCapturedStdout();
  capturing_output = false;
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(output_at_open, "");
  EXPECT_EQ(after, "text");
}

// The line's setting is read once, at the first call, which the mode set makes: it is set before.
class PacedProgress : public Progress {
 protected:
  void SetUp() override { start({{"LORIMEX_BAUD", "115200"}}); }
  void TearDown() override {
    Progress::TearDown();
    unsetenv("LORIMEX_BAUD");
  }
};

TEST_F(PacedProgress, AReaderWaitingForThePacedLineShowsTheRowsPaintedSoFar) {
  ASSERT_EQ(platform::line_rate(), 115200u);
  std::this_thread::sleep_for(110ms);
  paint_rows(0, 3);
  EXPECT_TRUE(shown.empty());
  ASSERT_GE(platform::line_take(1), 1u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first_row, 0u);
  EXPECT_EQ(shown[0].end_row, 3u);
}

// A display that the person closes at the kernel's third look; what it went through is said on
// standard error, where the death test reads it.
class ClosingDisplay final : public platform::Display {
 public:
  ~ClosingDisplay() override { std::fputs("display closed\n", stderr); }
  void wait_key(const platform::Screen&) override { std::fputs("waited for a key\n", stderr); }
  std::chrono::milliseconds progress_interval() const override { return 20ms; }
  bool closed() override { return ++looks_ >= 3; }

 private:
  unsigned looks_ = 0;
};

std::unique_ptr<platform::Display> open_closing(const platform::Screen&) {
  return std::make_unique<ClosingDisplay>();
}

TEST(ClosedDisplayDeathTest, EndsTheRunAsAKeyWouldWithTheSnapshotOfTheScreenAsItIs) {
  const ScratchDir scratch("lorimex-closed");
  const struct {
    const char* name;
    const char* baud;  // null: unpaced
    // What the reader does over and over until the run ends.
    void (*reading)();
    std::uint8_t top_left;  // in the snapshot
  } cases[] = {
      // a slow picture painted row after row
      {"painting", nullptr, [] { paint_rows(0, 200); }, 7},
      // the reader waiting for the paced line, before any row: no band is due to be shown
      {"line wait", "115200", [] { (void)platform::line_take(1); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string snapshot = (scratch.path() / (std::string(c.name) + ".png")).string();
    // The child's mode set is the first to read the line's setting.
    EXPECT_EXIT(
        {
          platform::set_display_opener(open_closing);
          if (!start_test_graphics(0, {{"LORIMEX_SNAPSHOT", snapshot.c_str()},
                                       {"LORIMEX_BAUD", c.baud != nullptr ? c.baud : ""}})) {
            std::exit(3);
          }
          const auto give_up = std::chrono::steady_clock::now() + 5s;
          while (std::chrono::steady_clock::now() < give_up) c.reading();
          std::fputs("the run went on\n", stderr);
          std::exit(4);
        },
        ::testing::ExitedWithCode(0), "^display closed\n$");
    const std::optional<PaletteImage> image = read_palette_png(snapshot);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 320u);
    EXPECT_EQ(image->height, 200u);
    ASSERT_FALSE(image->indices.empty());
    EXPECT_EQ(image->indices[0], c.top_left);
  }
}

TEST(SettingNumber, TakesWholeNumbersInTheRangeAndRefusesTheRestWithOneLine) {
  const struct {
    const char* value;  // null: unset
    std::optional<std::uint32_t> read;
    bool refused;
  } cases[] = {
      {nullptr, std::nullopt, false},
      {"", std::nullopt, false},
      {"300", 300u, false},
      {"14400", 14400u, false},
      {"115200", 115200u, false},
      {"299", std::nullopt, true},
      {"115201", std::nullopt, true},
      {"0", std::nullopt, true},
      {"-9600", std::nullopt, true},
      {"+9600", std::nullopt, true},
      {" 9600", std::nullopt, true},
      {"9600bps", std::nullopt, true},
      {"9600.0", std::nullopt, true},
      {"fast", std::nullopt, true},
      {"99999999999999999999", std::nullopt, true},
  };
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      setenv("LORIMEX_TEST_NUMBER", c.value, 1);
    } else {
      unsetenv("LORIMEX_TEST_NUMBER");
    }
    testing::internal::CaptureStderr();
    const auto read = platform::setting_number("LORIMEX_TEST_NUMBER", 300, 115200, "no pacing");
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string name = c.value != nullptr ? c.value : "unset";
    EXPECT_EQ(read, c.read) << name;
    EXPECT_EQ(said, c.refused ? "lorimex: LORIMEX_TEST_NUMBER must be a number from 300 to "
                                "115200; using no pacing\n"
                              : "")
        << name;
  }
  unsetenv("LORIMEX_TEST_NUMBER");
}

TEST(SerialLine, HandsOutBytesNoFasterThanTheLineCarriesThem) {
  // The line's setting is read once, at the first call: no other test here asks for it.
  setenv("LORIMEX_BAUD", "19200", 1);
  ASSERT_EQ(platform::line_rate(), 19200u);
  // 1920 bytes a second: 480 bytes take a quarter of a second, in chunks of 20 ms of the line.
  const auto start = std::chrono::steady_clock::now();
  std::size_t taken = 0;
  while (taken < 480) {
    const std::size_t chunk = platform::line_take(16 * 1024);
    ASSERT_GE(chunk, 1u);
    ASSERT_LE(chunk, 39u);
    taken += chunk;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double expected = static_cast<double>(taken) / 1920.0;
  EXPECT_GE(seconds, expected * 0.95);
  EXPECT_LE(seconds, expected * 1.5);
  unsetenv("LORIMEX_BAUD");
}

}  // namespace
