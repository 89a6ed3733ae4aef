#include "display/window/window_environment.h"

#include <cstdlib>
#include <string_view>

namespace display {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool names_driver(std::string_view asked, std::string_view driver) {
  while (!asked.empty()) {
    const std::size_t comma = asked.find(',');
    if (asked.substr(0, comma) == driver) return true;
    if (comma == std::string_view::npos) break;
    asked.remove_prefix(comma + 1);
  }
  return false;
}

void keep_off_the_session_bus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  }
}

void quiet_x_input_method() {
  // Left as it is where it is so already: the environment is not written while it need not be.
  if (environment("XCOMPOSEFILE") != "/dev/null") setenv("XCOMPOSEFILE", "/dev/null", 1);
}

bool x_tried_first() {
  const std::string_view asked = environment("SDL_VIDEODRIVER");
  if (!asked.empty()) return asked == "x11";
  return environment("WAYLAND_DISPLAY").empty() && !environment("DISPLAY").empty();
}

void set_window_environment() {
  keep_off_the_session_bus();
  if (x_tried_first()) quiet_x_input_method();
}

}  // namespace display
