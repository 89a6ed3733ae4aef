// The window display's module: the C names that the table's window row looks up in it.
#include "display/displays.h"
#include "display/window/window_display.h"

extern "C" __attribute__((visibility("default"))) display::Opener lorimex_window_display() {
  return display::open_window_display;
}

extern "C" __attribute__((visibility("default"))) void lorimex_window_start_ahead() {
  display::start_window_video_ahead();
}
