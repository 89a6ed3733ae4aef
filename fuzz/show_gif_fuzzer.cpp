// Each input is a picture file: it reaches show_gif through a memory-backed stream, the same byte
// source the viewer's file goes through, with graphics on in the driver's largest mode so that
// as much of the picture as possible lands on the screen. After each input the screen's guards and
// the decoder's state are checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gif/gif_state.h"
#include "gif/show_gif.h"
#include "platform/graphics.h"
#include "platform/svga256.h"
#include "support/screen_guard.h"

namespace {

// 1280x1024: the widest and tallest screen the driver has, so the most rows and columns of a
// hostile picture are painted rather than clipped.
constexpr std::int16_t largest_mode = 6;

std::int16_t choose_largest_mode() {
  return largest_mode;
}

// Made once graphics are on, so that it is destroyed before the screen it guards.
ScreenGuard& guard() {
  static ScreenGuard the_guard;
  return the_guard;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "lorimex fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// libFuzzer's entry points, by the names it calls.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LORIMEX_DISPLAY", "none", 1);
  unsetenv("LORIMEX_SNAPSHOT");
  unsetenv("LORIMEX_ADAPTER");
  installuserdriver("Svga256", choose_largest_mode);
  registerfarbgidriver(platform::svga256_driver_image());
  std::int16_t driver = DETECT;
  std::int16_t mode = 0;
  initgraph(&driver, &mode, "");
  if (!graphics_active()) fail("graphics did not start in mode 6");
  guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen wants a writable buffer even to read, and at least one byte of it; a size of 0 still
  // gives an empty stream.
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes.push_back(0);
  image_file = fmemopen(bytes.data(), size, "rb");
  if (image_file == nullptr) fail("fmemopen failed");

  // One image per process is all the viewer decodes; here every input starts from the state of a
  // fresh process.
  gif::reset_state();
  show_gif();

  std::fclose(image_file);
  image_file = nullptr;

  std::string why;
  if (!guard().intact(why)) fail(why);
  if (gif::state.code_width > gif::max_code_width) {
    fail("code width " + std::to_string(gif::state.code_width) + " after the input");
  }
  if (gif::state.next_slot > gif::table_slots) {
    fail("next slot " + std::to_string(gif::state.next_slot) + " after the input");
  }
  return 0;
}
// NOLINTEND(readability-identifier-naming)
