// The terminal display's module: the one C name that the table's terminal row looks up in it.
#include "display/displays.h"
#include "display/terminal/terminal_display.h"

extern "C" __attribute__((visibility("default"))) display::Opener lorimex_terminal_display() {
  return display::open_terminal_display;
}
