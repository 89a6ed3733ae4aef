#include "platform/display.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/display_terminal.h"
#include "platform/display_window.h"
#include "platform/settings.h"

namespace platform {

namespace {

constexpr DisplayKind kinds[] = {
    {"window", open_display_window},
    {"terminal", open_display_terminal},
    {"none", open_display_none},
};

// A display that declines without a reason has nothing to show on: no window system, or an
// output that is no terminal. Under `auto` that is the ordinary case of a run over ssh or into a
// pipe and passes without a word; a display asked for by name is told about with this reason.
constexpr std::string_view absent_reasons[] = {
    "no window system answers",
    "standard output is not a terminal",
    "",
};
static_assert(std::size(absent_reasons) == std::size(kinds));

// Whether a display has something to show on, where that is cheap to tell without opening it;
// a window system is only known to answer once it is asked.
bool present(std::size_t kind) {
  return kinds[kind].name != "terminal" || isatty(STDOUT_FILENO);
}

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
  std::unique_ptr<Display> display;
  for (std::size_t i = first; i < std::size(kinds); ++i) {
    std::string why_not;
    display = kinds[i].open(screen, why_not);
    if (display) break;
    if (why_not.empty()) {
      if (i != first || wanted == "auto") continue;
      why_not = absent_reasons[i];
    }
    // Said now, before the next display may take the terminal's screen over and hide the line.
    std::size_t next = i + 1;
    while (next + 1 < std::size(kinds) && !present(next)) ++next;
    const std::string_view next_name = next < std::size(kinds) ? kinds[next].name : "none";
    std::fprintf(stderr, "lorimex: no %.*s display (%s); using %.*s\n",
                 static_cast<int>(kinds[i].name.size()), kinds[i].name.data(), why_not.c_str(),
                 static_cast<int>(next_name.size()), next_name.data());
  }
  if (!display) {
    std::string ignored;
    display = open_display_none(screen, ignored);
  }
  return display;
}

}  // namespace platform
