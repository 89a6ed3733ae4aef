#include "viewer/ask_video_mode.h"

#include "platform/console.h"

std::int16_t ask_video_mode() {
  console_print("Which video mode would you like to use? \n");
  console_print("  0) 320x200x256\n");
  console_print("  1) 640x400x256\n");
  console_print("  2) 640x480x256\n");
  console_print("  3) 800x600x256\n");
  console_print("  4) 1024x768x256\n\n>");
  // Without a number no mode was chosen. Declining is the one answer that cannot pick a mode the
  // person did not ask for; guessing mode 0 would.
  std::int16_t reply = -1;
  if (!console_read_int(reply)) return -1;
  return reply;
}
