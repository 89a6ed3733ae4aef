#include "display/displays.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "display/backends.h"
#include "platform/settings.h"

namespace display {

namespace {

// The window and terminal displays, loaded from their module when the first of them is tried and
// kept to the end of the run: SDL and chafa keep state of their own that must not be unmapped under
// them. The module is found from the program's own file, so that a build tree and an installed
// program each load their own.
const Backends* backends(std::string& why_not) {
  static const Backends* loaded = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path module = (program.parent_path() / backends_file).lexically_normal();
    void* handle = error ? nullptr : dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle != nullptr ? dlsym(handle, backends_entry) : nullptr;
    if (entry != nullptr) {
      loaded = reinterpret_cast<const Backends* (*)()>(entry)();
    } else {
      const char* why = error ? nullptr : dlerror();
      failure = "its module did not load: " +
                (error ? error.message() : std::string(why != nullptr ? why : module.string()));
    }
  }
  if (loaded == nullptr) why_not = failure;
  return loaded;
}

std::unique_ptr<platform::Display> open_window(const platform::Screen& screen,
                                               std::string& why_not) {
  const Backends* module = backends(why_not);
  return module != nullptr ? module->open_window(screen, why_not) : nullptr;
}

std::unique_ptr<platform::Display> open_terminal(const platform::Screen& screen,
                                                 std::string& why_not) {
  const Backends* module = backends(why_not);
  return module != nullptr ? module->open_terminal(screen, why_not) : nullptr;
}

std::string opened_file_name;

// A display that declines without a reason has nothing to show on: no window system, or an
// output that is no terminal. Under `auto` that is the ordinary case of a run over ssh or into a
// pipe and passes without a word; a display asked for by name is told about with its reason.
constexpr std::array<DisplayKind, 3> kinds{{
    {"window", open_window, "no window system answers"},
    {"terminal", open_terminal, "standard output is not a terminal"},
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
