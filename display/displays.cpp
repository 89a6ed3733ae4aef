#include "display/displays.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "display/terminal/terminal_display.h"
#include "display/window/window_display.h"
#include "platform/settings.h"

namespace display {

namespace {

std::string opened_file_name;

// A display that declines without a reason has nothing to show on: no window system, or an
// output that is no terminal. Under `auto` that is the ordinary case of a run over ssh or into a
// pipe and passes without a word; a display asked for by name is told about with its reason.
constexpr std::array<DisplayKind, 3> kinds{{
    {"window", open_window_display, "no window system answers"},
    {"terminal", open_terminal_display, "standard output is not a terminal"},
    {"none", platform::open_display_none, ""},
}};

// Whether a display has something to show on, where that is cheap to tell without opening it;
// a window system is only known to answer once it is asked.
bool present(std::size_t kind) {
  return kinds[kind].name != "terminal" || isatty(STDOUT_FILENO);
}

// The index of the display LORIMEX_DISPLAY names; empty for `auto`.
std::optional<std::size_t> wanted_display() {
  std::array<std::string_view, kinds.size() + 1> names{"auto"};
  for (std::size_t i = 0; i < kinds.size(); ++i) names[i + 1] = kinds[i].name;
  const auto chosen = platform::setting_choice("LORIMEX_DISPLAY", names, "auto");
  if (!chosen || *chosen == 0) return std::nullopt;
  return *chosen - 1;
}

}  // namespace

void set_file_name(std::string_view name) {
  opened_file_name = name;
}

std::string_view file_name() {
  return opened_file_name;
}

std::span<const DisplayKind> display_kinds() {
  return kinds;
}

std::unique_ptr<platform::Display> open_display(const platform::Screen& screen) {
  const std::optional<std::size_t> wanted = wanted_display();
  // `auto` and a named display both walk the same order; a named one starts the walk at itself,
  // so that a display that cannot start falls back to the ones after it.
  const std::size_t first = wanted.value_or(0);
  std::unique_ptr<platform::Display> display;
  for (std::size_t i = first; i < kinds.size(); ++i) {
    std::string why_not;
    display = kinds[i].open(screen, why_not);
    if (display) break;
    if (why_not.empty()) {
      if (i != first || !wanted) continue;
      why_not = kinds[i].why_absent;
    }
    // Said now, before the next display may take the terminal's screen over and hide the line.
    std::size_t next = i + 1;
    while (next + 1 < kinds.size() && !present(next)) ++next;
    const std::string_view next_name = next < kinds.size() ? kinds[next].name : "none";
    std::fprintf(stderr, "lorimex: no %.*s display (%s); using %.*s\n",
                 static_cast<int>(kinds[i].name.size()), kinds[i].name.data(), why_not.c_str(),
                 static_cast<int>(next_name.size()), next_name.data());
  }
  if (!display) {
    std::string ignored;
    display = platform::open_display_none(screen, ignored);
  }
  return display;
}

}  // namespace display
