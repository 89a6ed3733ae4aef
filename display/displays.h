// The displays that show the emulated screen to a person, in one table that LORIMEX_DISPLAY
// chooses from. The program hands open_display to the kernel at start-up.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace display {

// Opens a display for a freshly sized screen; on failure returns null and says why in `why_not`.
// An empty `why_not` means there is simply nothing to show on, which is no fault.
using Opener = std::unique_ptr<platform::Display> (*)(const platform::Screen& screen,
                                                      std::string& why_not);

struct DisplayKind {
  std::string_view name;
  Opener open;
  // Said when the display was asked for by name and declined without a reason of its own.
  std::string_view why_absent;
};

// The displays in the order that `auto` tries them, `none` last.
std::span<const DisplayKind> display_kinds();

// The name of the file the program opens, for a display to show it (the window's title); empty
// until the program says. The kernel never learns it, so the program tells the displays directly.
void set_file_name(std::string_view name);
std::string_view file_name();

// Opens the display that LORIMEX_DISPLAY names; a display that cannot start falls back to the next
// of `auto`'s order with one line on standard error. Never null: `none` always starts.
std::unique_ptr<platform::Display> open_display(const platform::Screen& screen);

}  // namespace display
