#include "display/displays.h"
#include "platform/graphics.h"
#include "viewer/run_viewer.h"

int main(int argc, char** argv) {
  // The process start-up: the program's displays are handed to the kernel before anything else.
  platform::set_display_opener(display::open_display);
  return run_viewer(argc, argv);
}
