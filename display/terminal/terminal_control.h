// The terminal's screen while the terminal display has it: the alternate screen with the cursor
// hidden, the terminal's size, bytes written past stdio, and answers read back from the keyboard.
// The modes and their restore on every way out belong to platform/terminal.h; this side only
// says which bytes take the screen and which give it back.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "display/fit.h"

namespace display {

// Takes the terminal for the display: the screen always, and when `keyboard` the person's keyboard
// (standard input, else the controlling terminal) where there is one. On failure returns false,
// having taken nothing, with the reason in `why_not`.
bool terminal_take_screen(bool keyboard, std::string& why_not);

// Bytes written just before the alternate screen is left (e.g. to delete images the terminal keeps
// apart from its text); at most 40 bytes.
void terminal_set_leave_prefix(std::string_view bytes);

// The terminal's size: cells, and pixels where it says (0 when it does not).
struct TerminalSize {
  Extent cells;
  Extent pixels;
};
TerminalSize terminal_size();

// Standard error, while the display has the terminal: when it is the terminal itself, what is
// written to it would land on the alternate screen and vanish with it, so it is kept in a file and
// written out once the screen is given back. Messages from before the screen was taken went out
// at once. A process that a signal ends writes out what was kept as it gives the terminal back.
class HeldStandardError {
 public:
  HeldStandardError();   // holds only when standard error and standard output are terminals
  ~HeldStandardError();  // writes out what was kept; call after the screen is given back
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // The file that stands in for standard error; -1 when it is not held.
  int kept_descriptor() const { return kept_; }

 private:
  int saved_ = -1;  // the real standard error while it is held
  int kept_ = -1;   // the file that stands in for it
};

// Console text, while the display has the terminal: it is drawn into the screen already, in the
// screen's own font, and the same characters written to the terminal too would stand over the
// picture in the terminal's font. So stdio's standard output is kept, with what standard error
// keeps where that is held (the two come back in the order they were written, also when a signal
// ends the program), else in a file of its own written to standard output when the hold ends.
// The display's own bytes go past stdio (terminal_write) and are not held.
class HeldConsoleText {
 public:
  explicit HeldConsoleText(const HeldStandardError& error);
  ~HeldConsoleText();  // writes out what was kept; call after the screen is given back
  HeldConsoleText(const HeldConsoleText&) = delete;
  HeldConsoleText& operator=(const HeldConsoleText&) = delete;

 private:
  std::FILE* real_ = nullptr;  // stdio's standard output while it is held
  std::FILE* kept_ = nullptr;  // the stream that stands in for it
  bool own_file_ = false;      // kept apart from standard error, written out by the destructor
};

// Reads what the terminal sends within `timeout_ms`, stopping early once `complete` says the
// bytes so far are the whole answer. Needs the keyboard taken.
std::string terminal_read_answer(int timeout_ms, bool (*complete)(std::string_view bytes));

}  // namespace display
