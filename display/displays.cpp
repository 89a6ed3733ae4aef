#include "display/displays.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "display/modules.h"
#include "display/window/window_environment.h"
#include "platform/settings.h"

namespace display {

namespace {

bool named_in_environment(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The window's start tries only the window systems that these name (or the drivers that
// SDL_VIDEODRIVER names), and without any declines with no reason: that much is known without
// loading SDL, whose loading alone takes some 9 ms.
bool window_system_named() {
  return named_in_environment("WAYLAND_DISPLAY") || named_in_environment("DISPLAY") ||
         named_in_environment("SDL_VIDEODRIVER");
}

bool standard_output_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

// A display that declines without a reason has nothing to show on: no window system, or an
// output that is no terminal. Under `auto` that is the ordinary case of a run over ssh or into a
// pipe and passes without a word; a display asked for by name is told about with its reason. A
// window system that is named is only known to answer once it is asked.
constexpr std::array<DisplayKind, 3> table{{
    {"window", "a desktop window (SDL2)", nullptr, "no window system answers", window_system_named,
     "lorimex_window.so", "lorimex_window_display", set_window_environment,
     "lorimex_window_start_ahead"},
    {"terminal", "the terminal's own pixels or symbols, on its alternate screen where it has one",
     nullptr, "standard output is not a terminal", standard_output_is_terminal,
     "lorimex_terminal.so", "lorimex_terminal_display"},
    {"none", "nothing shown; the snapshot is still written", platform::open_display_none, "",
     nullptr},
}};
constexpr std::string_view headless_name = table.back().name;

// The modules are kept loaded to the end of the run once loaded: SDL and chafa keep state of
// their own that must not be unmapped under them. A module that did not load is not tried again.
struct LoadedModule {
  std::string_view module;
  Opener open;
  std::string failure;
};

Opener module_opener(const DisplayKind& kind, std::string& why_not) {
  static std::vector<LoadedModule> loaded;
  for (const LoadedModule& done : loaded) {
    if (done.module != kind.module) continue;
    if (done.open == nullptr) why_not = done.failure;
    return done.open;
  }
  LoadedModule module{kind.module, nullptr, {}};
  const std::string path = module_path(kind.module);
  if (path.empty()) {
    module.failure = "its module did not load: the program's own file is unknown";
  } else {
    std::string why;
    void* handle = load_module(path, why);
    void* entry = handle != nullptr ? dlsym(handle, std::string(kind.entry).c_str()) : nullptr;
    if (entry != nullptr) module.open = reinterpret_cast<Opener (*)()>(entry)();
    if (module.open == nullptr) {
      if (handle != nullptr) {
        const char* missing = dlerror();
        why = missing != nullptr ? missing : path;
      }
      module.failure = "its module did not load: " + why;
    }
  }
  if (module.open == nullptr) why_not = module.failure;
  loaded.push_back(std::move(module));
  return loaded.back().open;
}

std::unique_ptr<platform::Display> open_kind(const DisplayKind& kind,
                                             const platform::Screen& screen, std::string& why_not) {
  const Opener open = kind.open != nullptr ? kind.open : module_opener(kind, why_not);
  return open != nullptr ? open(screen, why_not) : nullptr;
}

std::string opened_file_name;

bool has_something_to_show_on(const DisplayKind& kind) {
  return kind.present == nullptr || kind.present();
}

}  // namespace

std::span<const DisplayKind> display_table() {
  return table;
}

std::vector<std::string_view> display_names(std::span<const DisplayKind> order) {
  std::vector<std::string_view> names{"auto"};
  for (const DisplayKind& kind : order) names.push_back(kind.name);
  return names;
}

const DisplayKind* first_to_try(std::span<const DisplayKind> order, const char* asked) {
  if (asked != nullptr) {
    for (const DisplayKind& kind : order) {
      if (kind.name == asked) return &kind;
    }
  }
  for (const DisplayKind& kind : order) {
    if (has_something_to_show_on(kind)) return &kind;
  }
  return nullptr;
}

std::optional<std::string> first_module_to_try() {
  const DisplayKind* first = first_to_try(table, std::getenv("LORIMEX_DISPLAY"));
  if (first == nullptr || first->module.empty()) return std::nullopt;
  std::string path = module_path(first->module);
  if (path.empty()) return std::nullopt;
  return path;
}

std::string module_path(std::string_view module) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Never a folder relative to wherever the run was started from.
  if (error || !program.is_absolute()) return {};
  return (program.parent_path() / "../lib/lorimex/displays" / module).lexically_normal().string();
}

std::unique_ptr<platform::Display> open_in_order(std::span<const DisplayKind> order,
                                                 std::optional<std::size_t> wanted,
                                                 const platform::Screen& screen, std::FILE* said) {
  // `auto` and a named display both walk the same order; a named one starts the walk at itself,
  // so that a display that cannot start falls back to the ones after it.
  const std::size_t first = wanted.value_or(0);
  std::unique_ptr<platform::Display> display;
  for (std::size_t i = first; i < order.size(); ++i) {
    const bool named = wanted && i == first;
    // Opening it would only decline without a word, at the cost of loading its libraries.
    if (!named && !has_something_to_show_on(order[i])) continue;
    std::string why_not;
    display = open_kind(order[i], screen, why_not);
    if (display) break;
    if (why_not.empty()) {
      if (!named) continue;
      why_not = order[i].why_absent;
    }
    std::size_t next = i + 1;
    while (next + 1 < order.size() && !has_something_to_show_on(order[next])) ++next;
    const std::string_view next_name = next < order.size() ? order[next].name : headless_name;
    std::fprintf(said, "lorimex: no %.*s display (%s); using %.*s\n",
                 static_cast<int>(order[i].name.size()), order[i].name.data(), why_not.c_str(),
                 static_cast<int>(next_name.size()), next_name.data());
  }
  if (!display) {
    std::string ignored;
    display = platform::open_display_none(screen, ignored);
  }
  return display;
}

void set_file_name(std::string_view name) {
  opened_file_name = name;
}

std::string_view file_name() {
  return opened_file_name;
}

void load_displays_in_background() {
  const std::optional<std::string> path = first_module_to_try();
  if (!path) return;
  const DisplayKind& first = *first_to_try(table, std::getenv("LORIMEX_DISPLAY"));
  // Set here, while this is the only thread: setting it while another reads it is not safe.
  if (first.set_environment != nullptr) first.set_environment();
  load_module_in_background(*path, std::string(first.start_ahead));
}

bool displays_ready() {
  return modules_ready();
}

std::unique_ptr<platform::Display> open_display(const platform::Screen& screen) {
  // The names are the table's own, so that reading them loads nothing; only the rows the walk
  // tries load their modules.
  const std::vector<std::string_view> names = display_names(table);
  const auto chosen = platform::setting_choice("LORIMEX_DISPLAY", names, names.front());
  const std::optional<std::size_t> wanted =
      chosen && *chosen != 0 ? std::optional<std::size_t>(*chosen - 1) : std::nullopt;
  return open_in_order(table, wanted, screen, stderr);
}

}  // namespace display
