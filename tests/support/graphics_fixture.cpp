#include "support/graphics_fixture.h"

#include <cstdlib>

#include "platform/graphics.h"
#include "platform/svga256.h"
#include "support/machine_settings.h"

namespace {
std::int16_t wanted_mode = 0;
std::int16_t detect_wanted_mode() {
  return wanted_mode;
}
}  // namespace

bool start_test_graphics(std::int16_t mode, std::initializer_list<TestSetting> settings) {
  closegraph();
  // A test never opens a window or takes over the terminal it runs in, and no setting of the
  // machine that the person running the tests has set reaches it.
  unset_machine_settings();
  setenv("LORIMEX_DISPLAY", "none", 1);
  for (const auto& [name, value] : settings) setenv(name, value, 1);
  wanted_mode = mode;
  installuserdriver("Svga256", detect_wanted_mode);
  registerfarbgidriver(platform::svga256_driver_image());
  std::int16_t driver = DETECT;
  std::int16_t chosen = 0;
  initgraph(&driver, &chosen, "");
  return graphics_active();
}

TestGraphics::TestGraphics(std::int16_t mode) : started_(start_test_graphics(mode)) {}
TestGraphics::~TestGraphics() {
  closegraph();
}
