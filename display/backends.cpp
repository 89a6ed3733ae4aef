#include "display/backends.h"

#include "display/terminal/terminal_display.h"
#include "display/window/window_display.h"

extern "C" __attribute__((visibility("default"))) const display::Backends*
lorimex_display_backends() {
  static constexpr display::Backends backends{display::open_window_display,
                                              display::open_terminal_display};
  return &backends;
}
