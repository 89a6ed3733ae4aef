#include "platform/settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

std::string_view setting_choice(const char* variable,
                                std::initializer_list<std::string_view> allowed,
                                std::string_view fallback) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || *raw == '\0') return fallback;
  const std::string_view value = raw;
  for (std::string_view choice : allowed) {
    if (choice == value) return choice;
  }
  std::string list;
  for (std::string_view choice : allowed) {
    if (!list.empty()) list += ", ";
    list += choice;
  }
  std::fprintf(stderr, "lorimex: %s must be one of %s; using %.*s\n", variable, list.c_str(),
               static_cast<int>(fallback.size()), fallback.data());
  return fallback;
}

std::string_view display_setting() {
  return setting_choice("LORIMEX_DISPLAY", {"auto", "window", "terminal", "none"}, "auto");
}

std::string_view adapter_setting() {
  return setting_choice("LORIMEX_ADAPTER", {"svga", "vesa", "vga"}, "svga");
}

std::string_view terminal_setting() {
  return setting_choice("LORIMEX_TERMINAL", {"kitty", "sixels", "iterm2", "symbols"}, "");
}

std::string snapshot_setting() {
  const char* raw = std::getenv("LORIMEX_SNAPSHOT");
  return raw == nullptr ? std::string() : std::string(raw);
}

}  // namespace platform
