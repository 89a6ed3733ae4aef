// The displays that show the emulated screen to a person, in one table that LORIMEX_DISPLAY
// chooses from: the back ends' rows, which their module hands over (backends.h), then `none`.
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
  Opener open;
  // Said when the display was asked for by name and declined without a reason of its own.
  std::string_view why_absent;
  // Whether the display has something to show on, where that is cheap to tell without opening
  // it; null where only opening tells.
  bool (*present)();
};

// The headless display, which needs no module.
extern const DisplayKind headless_kind;

// The displays in the order that `auto` tries them: `backends`, then `none`.
std::vector<DisplayKind> display_order(std::span<const DisplayKind> backends);

// The values LORIMEX_DISPLAY takes: `auto`, then the name of each display of `order`.
std::vector<std::string_view> display_names(std::span<const DisplayKind> order);

// Opens the first display of `order` that starts, from `wanted` on (from the first for `auto`,
// empty). A display that cannot start is told about with one line on `said`, naming the one that
// will be tried next, before that one may take the terminal's screen over and hide the line; under
// `auto` a display with nothing to show on passes without a word. Never null: without any display
// that starts, the headless one.
std::unique_ptr<platform::Display> open_in_order(std::span<const DisplayKind> order,
                                                 std::optional<std::size_t> wanted,
                                                 const platform::Screen& screen, std::FILE* said);

// The name of the file the program opens, for a display to show it (the window's title); empty
// until the program says. The kernel never learns it, so the program tells the displays directly.
void set_file_name(std::string_view name);
std::string_view file_name();

// Starts loading what the display that LORIMEX_DISPLAY names needs, on a thread of its own, so
// that it is loaded by the time the mode set opens it, or soon after; says nothing. Nothing for
// `none`, which needs nothing loaded.
void load_displays_in_background();

// False while what open_display needs is still being loaded: opening would wait for it.
bool displays_ready();

// Opens the display that LORIMEX_DISPLAY names; a display that cannot start falls back to the next
// of `auto`'s order with one line on standard error. Never null: `none` always starts.
std::unique_ptr<platform::Display> open_display(const platform::Screen& screen);

}  // namespace display
