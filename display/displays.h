// The displays that show the emulated screen to a person, in one table that LORIMEX_DISPLAY
// chooses from: the window, the terminal, then `none`. The window and the terminal each live in a
// module of their own beside the program, loaded only when their row is tried, so that the names
// are known without loading anything and a run maps only the libraries of the displays it tries.
// The program hands open_display to the kernel at start-up.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

namespace display {

// Opens a display for a freshly sized screen; on failure returns null and says why in `why_not`.
// An empty `why_not` means there is simply nothing to show on, which is no fault.
using Opener = std::unique_ptr<platform::Display> (*)(const platform::Screen& screen,
                                                      std::string& why_not);

struct DisplayKind {
  std::string_view name;  // as LORIMEX_DISPLAY names it
  std::string_view description;
  // The opener of a display built into the program; null for one in a module.
  Opener open;
  // Said when the display was asked for by name and declined without a reason of its own.
  std::string_view why_absent;
  // Whether the display has something to show on, where that is cheap to tell without loading or
  // opening it: false only where opening would decline without a reason. Null where only opening
  // tells.
  bool (*present)();
  // The members from here on may be left out of a row. Those whose initializer says what their
  // default would say have it all the same: without one, GCC's -Wmissing-field-initializers names
  // every row that leaves them out.
  // NOLINTBEGIN(readability-redundant-member-init)
  // The module that holds the display, a file in the program's module folder, and the C name in
  // it that hands over the opener (`Opener entry()`); empty for a display built into the program.
  std::string_view module = {};
  std::string_view entry = {};
  // For a module loaded ahead, on a thread of its own while the mode is asked for: what is set in
  // the environment before that thread starts (null: nothing), and the C name in the module of
  // what is done there once it is loaded (`void start()`; empty: nothing), so that the display
  // opens sooner once the mode is set.
  void (*set_environment)() = nullptr;
  std::string_view start_ahead = {};
  // NOLINTEND(readability-redundant-member-init)
};

// Every display, one row each, in the order that `auto` tries them, `none` last. A display is
// added with its row here and its module.
std::span<const DisplayKind> display_table();

// The values LORIMEX_DISPLAY takes: `auto`, then the name of each display of `order`.
std::vector<std::string_view> display_names(std::span<const DisplayKind> order);

// Where the walk starts for the value `asked` of LORIMEX_DISPLAY (null when unset): the named
// row, or for `auto` the first row with something to show on, as `auto` would take a bad value.
// Null only when no row is left to try.
const DisplayKind* first_to_try(std::span<const DisplayKind> order, const char* asked);

// The module file (its whole path) of the first display that this run would try, read from the
// environment without a word on any stream; none when that display needs no module. For loading
// it ahead, while the mode is asked: the walk loads each module once, whoever asked first.
std::optional<std::string> first_module_to_try();

// The path of a module, named as a row names it: in lib/lorimex/displays/ beside the folder of
// the program's own file, so that a build tree and an installed program each load their own.
std::string module_path(std::string_view module);

// Opens the first display of `order` that starts, from `wanted` on (from the first for `auto`,
// empty). A display asked for by name is always tried; after it, and under `auto`, a display
// with nothing to show on is passed over unopened and unloaded. One that cannot start is told
// about with one line on `said`, naming the one that will be tried next, before that one may take
// the terminal's screen over and hide the line; under `auto` a display that has nothing to show on
// passes without a word. Never null: without any display that starts, the headless one.
std::unique_ptr<platform::Display> open_in_order(std::span<const DisplayKind> order,
                                                 std::optional<std::size_t> wanted,
                                                 const platform::Screen& screen, std::FILE* said);

// The name of the file the program opens, for a display to show it (the window's title); empty
// until the program says. The kernel never learns it, so the program tells the displays directly.
void set_file_name(std::string_view name);
std::string_view file_name();

// Starts loading the module of the first display this run would try (first_module_to_try) on a
// thread of its own, with what its row has done there once it is loaded, so that the display is
// ready by the time the mode set opens it, or soon after; says nothing. Nothing where that
// display needs no module (`none`).
void load_displays_in_background();

// False while what open_display needs is still being loaded: opening would wait for it.
bool displays_ready();

// Opens the display that LORIMEX_DISPLAY names; a display that cannot start falls back to the next
// of `auto`'s order with one line on standard error. Never null: `none` always starts.
std::unique_ptr<platform::Display> open_display(const platform::Screen& screen);

}  // namespace display
