#include "platform/display.h"

#include <cstdio>
#include <string>

#include "platform/settings.h"

namespace platform {

namespace {
constexpr DisplayKind kinds[] = {
    {"none", open_display_none},
};
}  // namespace

std::span<const DisplayKind> display_kinds() {
  return kinds;
}

std::unique_ptr<Display> open_display(const Screen& screen) {
  const std::string_view wanted = display_setting();
  // `auto` and a named display both walk the same order; a named one starts the walk at itself,
  // so that a display that cannot start falls back to the ones after it.
  std::size_t first = 0;
  if (wanted != "auto") {
    while (first < std::size(kinds) && kinds[first].name != wanted) ++first;
    if (first == std::size(kinds)) first = 0;
  }
  for (std::size_t i = first; i < std::size(kinds); ++i) {
    std::string why_not;
    if (auto display = kinds[i].open(screen, why_not)) return display;
    if (i + 1 < std::size(kinds)) {
      std::fprintf(stderr, "lorimex: no %.*s display (%s); using %.*s\n",
                   static_cast<int>(kinds[i].name.size()), kinds[i].name.data(), why_not.c_str(),
                   static_cast<int>(kinds[i + 1].name.size()), kinds[i + 1].name.data());
    }
  }
  std::string ignored;
  return open_display_none(screen, ignored);
}

}  // namespace platform
