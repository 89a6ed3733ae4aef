// The seam between the emulated adapter and a person: a display opens when a mode is set, shows
// the screen when asked, waits for a key, and closes when graphics end.
//
// putpixel never reaches a display; the kernel asks the display to show the screen at the points
// where a person should see it (before the key wait, and after console text).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace platform {

class Display {
 public:
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  // Closing the display is its destruction: the person's terminal or desktop is left as it was.
  virtual ~Display() = default;

  // Draws the screen as it is now.
  virtual void show(const Screen& screen) = 0;

  // Shows the screen and waits for one key press (or the end of the input, or the window being
  // closed).
  virtual void wait_key(const Screen& screen) = 0;

  // Console text printed while graphics are on, already written to standard output.
  virtual void console_text(std::string_view text) { (void)text; }
};

// Opens a display for a screen that a mode set has just sized; on failure returns null and says
// why in `why_not`.
using display_factory = std::unique_ptr<Display> (*)(const Screen& screen, std::string& why_not);

struct DisplayKind {
  std::string_view name;
  display_factory open;
};

// The displays in the order that `auto` tries them.
std::span<const DisplayKind> display_kinds();

// Opens the display that LORIMEX_DISPLAY names; a display that cannot start falls back to the next
// of `auto`'s order with one line on standard error. Never null: `none` always starts.
std::unique_ptr<Display> open_display(const Screen& screen);

std::unique_ptr<Display> open_display_none(const Screen& screen, std::string& why_not);

}  // namespace platform
