#include "display/backends.h"

#include <unistd.h>

#include <array>

#include "display/terminal/terminal_display.h"
#include "display/window/window_display.h"

namespace display {

namespace {

bool standard_output_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

// A display that declines without a reason has nothing to show on: no window system, or an
// output that is no terminal. Under `auto` that is the ordinary case of a run over ssh or into a
// pipe and passes without a word; a display asked for by name is told about with its reason. A
// window system is only known to answer once it is asked.
constexpr std::array<DisplayKind, 2> kinds{{
    {"window", "a desktop window (SDL2)", open_window_display, "no window system answers", nullptr},
    {"terminal", "the terminal's own pixels or symbols, on its alternate screen where it has one",
     open_terminal_display, "standard output is not a terminal", standard_output_is_terminal},
}};

constexpr Backends backends{kinds};

}  // namespace

std::span<const DisplayKind> backend_kinds() {
  return kinds;
}

}  // namespace display

extern "C" __attribute__((visibility("default"))) const display::Backends*
lorimex_display_backends() {
  return &display::backends;
}

extern "C" __attribute__((visibility("default"))) void lorimex_window_start_ahead() {
  display::start_window_video_ahead();
}
