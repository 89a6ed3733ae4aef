#include "display/displays.h"
#include "platform/graphics.h"
#include "viewer/run_viewer.h"

int main(int argc, char** argv) {
  // The process start-up: the program's displays are handed to the kernel before anything else,
  // and the libraries they need start loading, while the file is opened and the mode asked for.
  platform::set_display_opener(display::open_display, display::displays_ready);
  if (argc == 2) {
    display::load_displays_in_background();
    // The window's title names the file as the viewer will open it.
    display::set_file_name(find_picture_file(argv[1]));
  }
  return run_viewer(argc, argv);
}
