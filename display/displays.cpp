#include "display/displays.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "display/backends.h"
#include "display/modules.h"
#include "display/window/window_environment.h"
#include "platform/settings.h"

namespace display {

namespace {

// The window and terminal displays, loaded from their module when the first of them is tried and
// kept to the end of the run: SDL and chafa keep state of their own that must not be unmapped under
// them. The module is found from the program's own file, so that a build tree and an installed
// program each load their own.
std::filesystem::path module_file(std::error_code& error) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return (program.parent_path() / backends_file).lexically_normal();
}

const Backends* backends(std::string& why_not) {
  static const Backends* loaded = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::error_code error;
    const std::filesystem::path module = module_file(error);
    void* handle = error ? nullptr : load_module(module.string(), failure);
    void* entry = handle != nullptr ? dlsym(handle, backends_entry) : nullptr;
    if (entry != nullptr) {
      loaded = reinterpret_cast<const Backends* (*)()>(entry)();
    } else if (error) {
      failure = error.message();
    } else if (handle != nullptr) {
      const char* why = dlerror();
      failure = why != nullptr ? why : module.string();
    }
  }
  if (loaded == nullptr) why_not = failure;
  return loaded;
}

std::string opened_file_name;

bool has_something_to_show_on(const DisplayKind& kind) {
  return kind.present == nullptr || kind.present();
}

}  // namespace

const DisplayKind headless_kind{"none", "nothing shown; the snapshot is still written",
                                platform::open_display_none, "", nullptr};

std::vector<DisplayKind> display_order(std::span<const DisplayKind> backends) {
  std::vector<DisplayKind> order(backends.begin(), backends.end());
  order.push_back(headless_kind);
  return order;
}

std::vector<std::string_view> display_names(std::span<const DisplayKind> order) {
  std::vector<std::string_view> names{"auto"};
  for (const DisplayKind& kind : order) names.push_back(kind.name);
  return names;
}

std::unique_ptr<platform::Display> open_in_order(std::span<const DisplayKind> order,
                                                 std::optional<std::size_t> wanted,
                                                 const platform::Screen& screen, std::FILE* said) {
  // `auto` and a named display both walk the same order; a named one starts the walk at itself,
  // so that a display that cannot start falls back to the ones after it.
  const std::size_t first = wanted.value_or(0);
  std::unique_ptr<platform::Display> display;
  for (std::size_t i = first; i < order.size(); ++i) {
    std::string why_not;
    display = order[i].open(screen, why_not);
    if (display) break;
    if (why_not.empty()) {
      if (i != first || !wanted) continue;
      why_not = order[i].why_absent;
    }
    std::size_t next = i + 1;
    while (next + 1 < order.size() && !has_something_to_show_on(order[next])) ++next;
    const std::string_view next_name = next < order.size() ? order[next].name : headless_kind.name;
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
  const char* value = std::getenv("LORIMEX_DISPLAY");
  const std::string_view asked = value != nullptr ? value : "";
  if (asked == headless_kind.name) return;
  std::error_code error;
  const std::filesystem::path module = module_file(error);
  if (error) return;
  // The window is tried first where it is asked for, or under `auto` where a window system is
  // named: its start on the window system is made ahead too.
  const bool window_first = asked == "window" || ((asked.empty() || asked == "auto") &&
                                                  (!environment("WAYLAND_DISPLAY").empty() ||
                                                   !environment("DISPLAY").empty() ||
                                                   !environment("SDL_VIDEODRIVER").empty()));
  if (!window_first) {
    load_module_in_background(module.string());
    return;
  }
  set_window_environment();
  load_module_in_background(module.string(), window_ready_entry);
}

bool displays_ready() {
  return modules_ready();
}

std::unique_ptr<platform::Display> open_display(const platform::Screen& screen) {
  constexpr const char* variable = "LORIMEX_DISPLAY";
  // Only `none` is known without the module, so that a headless run maps none of the display
  // libraries; any other value is read against the names the module's table gives.
  const char* asked = std::getenv(variable);
  std::span<const DisplayKind> backend_rows;
  if (asked == nullptr || std::string_view(asked) != headless_kind.name) {
    std::string why_not;
    const Backends* module = backends(why_not);
    if (module == nullptr) {
      std::fprintf(stderr, "lorimex: no display module (%s); using %.*s\n", why_not.c_str(),
                   static_cast<int>(headless_kind.name.size()), headless_kind.name.data());
      std::string ignored;
      return platform::open_display_none(screen, ignored);
    }
    backend_rows = module->kinds;
  }
  const std::vector<DisplayKind> order = display_order(backend_rows);
  const std::vector<std::string_view> names = display_names(order);
  const auto chosen = platform::setting_choice(variable, names, names.front());
  const std::optional<std::size_t> wanted =
      chosen && *chosen != 0 ? std::optional<std::size_t>(*chosen - 1) : std::nullopt;
  return open_in_order(order, wanted, screen, stderr);
}

}  // namespace display
