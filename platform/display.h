// The seam between the emulated adapter and a person: a display opens when a mode is set, shows
// the screen when asked, waits for a key, and closes when graphics end.
//
// putpixel never reaches a display; the kernel asks the display to show the screen at the points
// where a person should see it (before the key wait, after console text, and while a picture is
// painted slowly enough to be watched). Which display
// opens is the program's choice, handed to the kernel at start-up (set_display_opener in
// graphics.h); the back ends live outside the emulated machine, so that a program that needs none
// links none.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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

  // Shows the screen and waits for one key press (or the end of the input, or the window being
  // closed).
  virtual void wait_key(const Screen& screen) = 0;

  // True once the person has ended the run outside the key wait (closed the window); the
  // kernel then ends the run as a key at the wait would have. Asked while a picture is read and
  // painted, at most every few tens of milliseconds, so it may take the display's pending events;
  // keys among them stay for the key wait. False (the default) for a display nobody can close;
  // never asked of one whose progress_interval is zero, which nobody looks at.
  virtual bool closed() { return false; }

  // Console text is about to be written to standard output while graphics are on: a display that
  // writes to that output too has its own writing (a terminal's screen taken over) done first.
  virtual void before_console_text() {}

  // Console text printed while graphics are on, already written to standard output.
  virtual void console_text(std::string_view text) { (void)text; }

  // How often the display can show the screen while a picture is painted; zero (the default)
  // when nobody looks and show_progress is never called.
  virtual std::chrono::milliseconds progress_interval() const { return {}; }

  // Shows the screen part-way through painting: rows first_row to end_row - 1 have changed since
  // it was last shown. Called by the kernel no more often than progress_interval() says.
  virtual void show_progress(const Screen& screen, std::uint32_t first_row, std::uint32_t end_row) {
    (void)screen;
    (void)first_row;
    (void)end_row;
  }
};

// Opens a display for a screen that a mode set has sized, with what is painted on it so far. Never
// null: a display that cannot start falls back to one that can, down to the headless one.
using DisplayOpener = std::unique_ptr<Display> (*)(const Screen& screen);

// Whether opening the display now would start at once, rather than first wait for what the program
// is still getting ready for it in the background (its libraries being loaded). Until it is, the
// kernel paints on without a display, and opens it once it is ready or once it is needed.
using DisplayReady = bool (*)();

// The headless display: nobody is looking, so nothing is shown and the key wait is the text
// console's. Never fails; `why_not` is left alone.
std::unique_ptr<Display> open_display_none(const Screen& screen, std::string& why_not);

}  // namespace platform
