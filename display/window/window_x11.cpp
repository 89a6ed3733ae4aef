// Kept apart from the rest of the window display: Xlib's header brings macros and a type named
// Display of its own.
#include "display/window/window_x11.h"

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
