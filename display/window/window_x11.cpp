// Kept apart from the rest of the window display: Xlib's header brings macros and a type named
// Display of its own.
#include "display/window/window_x11.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace {

extern "C" int end_at_once(::Display*) {
  platform::terminal_give_back();
  constexpr char line[] = "lorimex: the connection to the X server was lost\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
  // Not exit(): that would run the very teardown that hangs.
  _exit(1);
}

}  // namespace

void display::end_at_once_on_lost_x_connection() {
  XSetIOErrorHandler(end_at_once);
}

std::optional<display::ScreenPoint> display::x11_window_origin(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  ::Display* x = info.info.x11.display;
  ::Window child = 0;
  ScreenPoint origin;
  XSync(x, False);
  if (!XTranslateCoordinates(x, info.info.x11.window, DefaultRootWindow(x), 0, 0, &origin.x,
                             &origin.y, &child)) {
    return std::nullopt;
  }
  return origin;
}
