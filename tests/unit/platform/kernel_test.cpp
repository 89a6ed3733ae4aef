// The graphics kernel, the SVGA256 driver and the BIOS palette call, in process.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/graphics.h"
#include "platform/svga256.h"
#include "support/graphics_fixture.h"
#include "support/machine_settings.h"

namespace {

int detect_calls = 0;
std::int16_t detect_answer = 0;
std::int16_t counting_detect() {
  ++detect_calls;
  return detect_answer;
}

// For entries that only the name tests need: the kernel's table lives as long as the process, so
// these stay in it, and must not answer (or count) when later tests detect.
std::int16_t declining_detect() {
  return -1;
}

std::vector<std::uint8_t> image_named(const char (&name)[9]) {
  auto bytes = platform::svga256_driver_image();
  std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
  for (int i = 0; i < 8; ++i) image[7 + i] = static_cast<std::uint8_t>(name[i]);
  return image;
}

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    closegraph();
    unset_machine_settings();
    setenv("LORIMEX_DISPLAY", "none", 1);
    detect_calls = 0;
  }
  void TearDown() override {
    closegraph();
    unsetenv("LORIMEX_ADAPTER");
  }
};

TEST_F(Kernel, DriverNamesMatchInUpperCaseOverEightCharacters) {
  const std::int16_t svga = installuserdriver("Svga256", declining_detect);
  ASSERT_GT(svga, 0);
  EXPECT_EQ(installuserdriver("SVGA256", declining_detect), svga);
  EXPECT_EQ(installuserdriver("svga256", declining_detect), svga);
  // Only the first eight characters name a driver.
  const std::int16_t long_name = installuserdriver("LongName1", declining_detect);
  EXPECT_EQ(installuserdriver("LONGNAME2", declining_detect), long_name);
  EXPECT_NE(installuserdriver("LongNam", declining_detect), long_name);

  EXPECT_EQ(registerfarbgidriver(platform::svga256_driver_image()), svga);
  EXPECT_EQ(registerfarbgidriver(image_named("svga256\0")), svga);
  EXPECT_EQ(registerfarbgidriver(image_named("NOSUCHDR")), grError);
}

TEST_F(Kernel, RefusesBytesThatAreNotADriverImage) {
  auto good = platform::svga256_driver_image();
  std::vector<std::uint8_t> image(good.begin(), good.end());
  EXPECT_EQ(registerfarbgidriver({}), grInvalidDriver);
  EXPECT_EQ(registerfarbgidriver(std::span(image).first(10)), grInvalidDriver);
  std::vector<std::uint8_t> bad_signature = image;
  bad_signature[0] = 'X';
  EXPECT_EQ(registerfarbgidriver(bad_signature), grInvalidDriver);
  // A mode count that runs past the image's end.
  std::vector<std::uint8_t> too_many_modes = image;
  too_many_modes[15] = 8;
  EXPECT_EQ(registerfarbgidriver(too_many_modes), grInvalidDriver);
  std::vector<std::uint8_t> no_modes = image;
  no_modes[15] = 0;
  EXPECT_EQ(registerfarbgidriver(no_modes), grInvalidDriver);
}

TEST_F(Kernel, DetectIsCalledOnceAndItsModeStartsTheDriver) {
  installuserdriver("Svga256", counting_detect);
  registerfarbgidriver(platform::svga256_driver_image());
  detect_answer = 3;
  std::int16_t driver = DETECT, mode = -99;
  initgraph(&driver, &mode, "");
  EXPECT_EQ(detect_calls, 1);
  EXPECT_TRUE(graphics_active());
  EXPECT_GT(driver, 0);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(platform::screen().width, 800);
  EXPECT_EQ(platform::screen().height, 600);
  closegraph();
  EXPECT_FALSE(graphics_active());
}

TEST_F(Kernel, NegativeDetectResultLeavesGraphicsOff) {
  installuserdriver("Svga256", counting_detect);
  registerfarbgidriver(platform::svga256_driver_image());
  detect_answer = -1;
  std::int16_t driver = DETECT, mode = 0;
  initgraph(&driver, &mode, "");
  EXPECT_EQ(detect_calls, 1);
  EXPECT_FALSE(graphics_active());
  EXPECT_LT(driver, 0);
}

// Answers 0 once, then declines, so that later detects pass it by.
bool answered_once = false;
std::int16_t answer_zero_once() {
  if (answered_once) return -1;
  answered_once = true;
  return 0;
}

TEST_F(Kernel, GraphicsStayOffForADriverWithoutImageOrOneAskedForByNumber) {
  const std::int16_t svga = installuserdriver("Svga256", counting_detect);
  registerfarbgidriver(platform::svga256_driver_image());
  detect_answer = -1;
  // Installed, never registered: its detect answers first, and its file would be looked for.
  installuserdriver("NoImage", answer_zero_once);
  std::int16_t driver = DETECT, mode = -99;
  initgraph(&driver, &mode, "");
  EXPECT_TRUE(answered_once);
  EXPECT_EQ(driver, grFileNotFound);
  EXPECT_FALSE(graphics_active());

  detect_answer = 0;
  detect_calls = 0;
  driver = svga;
  initgraph(&driver, &mode, "");
  EXPECT_EQ(driver, grInvalidDriver);
  EXPECT_EQ(detect_calls, 0) << "a driver asked for by number is not detected";
  EXPECT_FALSE(graphics_active());
}

TEST(DriverMode, OnlyTheLowEightBitsReachTheDriver) {
  struct Case {
    std::int16_t asked;
    std::optional<int> driver;
  };
  const Case cases[] = {
      {0, 0},
      {4, 4},
      {5, 5},
      {6, 6},
      {7, 6},
      {100, 6},
      {127, 6},
      {128, std::nullopt},
      {255, std::nullopt},
      {256, 0},
      {258, 2},
      {32767, std::nullopt},
      {263, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::driver_mode(c.asked), c.driver) << "mode " << c.asked;
  }
}

TEST_F(Kernel, TheAdapterSettingDecidesWhichModesStart) {
  installuserdriver("Svga256", counting_detect);
  registerfarbgidriver(platform::svga256_driver_image());
  // A SuperVGA chip the driver knows shows every mode; a VESA BIOS every mode but 640x350, which
  // it has no number for; a plain VGA only 320x200. Unset is svga.
  const struct {
    const char* adapter;
    std::array<bool, 7> starts;
  } cases[] = {
      {"svga", {true, true, true, true, true, true, true}},
      {"vesa", {true, true, true, true, true, false, true}},
      {"vga", {true, false, false, false, false, false, false}},
      {nullptr, {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    if (c.adapter != nullptr) {
      setenv("LORIMEX_ADAPTER", c.adapter, 1);
    } else {
      unsetenv("LORIMEX_ADAPTER");
    }
    for (std::int16_t wanted = 0; wanted < 7; ++wanted) {
      detect_answer = wanted;
      std::int16_t driver = DETECT, mode = 0;
      testing::internal::CaptureStdout();
      initgraph(&driver, &mode, "");
      const std::string said = testing::internal::GetCapturedStdout();
      const bool started = c.starts[static_cast<std::size_t>(wanted)];
      EXPECT_EQ(graphics_active(), started) << (c.adapter ? c.adapter : "unset") << " " << wanted;
      EXPECT_EQ(said.empty(), started) << said;
      closegraph();
    }
  }
}

TEST(ModeTable, IsTheDriversSevenModes) {
  const auto parsed = platform::parse_driver_image(platform::svga256_driver_image());
  ASSERT_TRUE(parsed.has_value());
  const std::array<std::array<int, 2>, 7> expected{
      {{320, 200}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}, {640, 350}, {1280, 1024}}};
  ASSERT_EQ(parsed->mode_count, expected.size());
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(parsed->modes[m].width, expected[m][0]);
    EXPECT_EQ(parsed->modes[m].height, expected[m][1]);
  }
}

TEST(Putpixel, ClipsToTheScreenAndKeepsTheLowEightBits) {
  TestGraphics graphics(0);
  ASSERT_TRUE(graphics.started());
  const platform::Screen& s = platform::screen();
  ASSERT_EQ(s.width, 320);
  ASSERT_EQ(s.height, 200);
  for (std::uint8_t p : s.pixels) ASSERT_EQ(p, 0) << "a mode set clears the screen";

  putpixel(0, 0, 0x1FF);
  putpixel(319, 199, 7);
  putpixel(5, 6, -1);
  for (auto [x, y] : std::array<std::array<int, 2>, 8>{{{-1, 0},
                                                        {0, -1},
                                                        {320, 0},
                                                        {0, 200},
                                                        {-32768, 5},
                                                        {32767, 5},
                                                        {65536, 0},
                                                        {5, 65535}}}) {
    putpixel(x, y, 9);
  }
  EXPECT_EQ(s.at(0, 0), 0xFF);
  EXPECT_EQ(s.at(319, 199), 7);
  EXPECT_EQ(s.at(5, 6), 0xFF);
  std::size_t painted = 0;
  for (std::uint8_t p : s.pixels) painted += p != 0;
  EXPECT_EQ(painted, 3u) << "a clipped pixel landed somewhere";
}

TEST(PutpixelDeathTest, WithGraphicsOffEndsTheProgramWith255) {
  closegraph();
  EXPECT_EXIT(putpixel(0, 0, 1), ::testing::ExitedWithCode(255), "");
}

TEST(Bios, SetsABlockOfDacRegistersFromEsDx) {
  TestGraphics graphics(0);
  ASSERT_TRUE(graphics.started());
  auto& dac = platform::screen().dac;
  std::array<std::uint8_t, 3 * 5> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 20);
  register_block regs;
  regs.ax = set_dac_block;
  regs.bx = 10;
  regs.cx = 4;
  regs.es = table.data();
  regs.dx = 3;  // the table starts at the second entry
  // The registers outside the block keep what the mode set loaded.
  const auto& loaded = platform::vga_default_palette();
  software_interrupt(video_interrupt, regs);
  EXPECT_EQ(regs.flags & 1, 0);
  EXPECT_EQ(dac[9], loaded[9]);
  // Components keep their low six bits, as the DAC does.
  EXPECT_EQ(dac[10], (platform::DacEntry{60, 80 & 63, 100 & 63}));
  EXPECT_EQ(dac[13], (platform::DacEntry{(12 * 20) & 63, (13 * 20) & 63, (14 * 20) & 63}));
  EXPECT_EQ(dac[14], loaded[14]);

  // A block running past register 255 stops there.
  std::array<std::uint8_t, 3 * 256> full{};
  full.fill(33);
  regs.bx = 250;
  regs.cx = 256;
  regs.dx = 0;
  regs.es = full.data();
  software_interrupt(video_interrupt, regs);
  EXPECT_EQ(dac[255], (platform::DacEntry{33, 33, 33}));
  EXPECT_EQ(dac[0], loaded[0]);
  EXPECT_EQ(dac[249], loaded[249]);

  register_block other;
  other.ax = 0x1010;
  software_interrupt(video_interrupt, other);
  EXPECT_EQ(other.flags & 1, 1) << "an unserved function reports carry";
}

}  // namespace
