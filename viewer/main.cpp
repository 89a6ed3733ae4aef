#include "display/displays.h"
#include "platform/graphics.h"
#include "viewer/run_viewer.h"

int main(int argc, char** argv) {
  // The process start-up: the program's displays are handed to the kernel before anything else.
  platform::set_display_opener(display::open_display);
  // The window's title names the file as the viewer will open it.
  if (argc == 2) display::set_file_name(find_picture_file(argv[1]));
  return run_viewer(argc, argv);
}
