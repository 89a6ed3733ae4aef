// What the window display needs of Xlib itself, beside SDL.
#pragma once

#include <SDL.h>

#include <optional>

namespace display {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Where an SDL window's own area is on the X screen now, asked of the server: SDL 2.26 reports the
// place it asked for, not the one the window manager chose. Nothing when the window is not on X.
std::optional<ScreenPoint> x11_window_origin(SDL_Window* window);

// When the connection to the X server breaks, Xlib calls exit(), and the teardown that exit()
// runs in the libraries can wait for ever on the dead connection. From this call on a broken
// connection ends the program at once instead: the terminal given back, one line on standard
// error, status 1.
void end_at_once_on_lost_x_connection();

}  // namespace display
