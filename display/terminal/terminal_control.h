// The terminal's screen while the terminal display has it: the alternate screen (or the normal
// one, where the terminal has no other) with the cursor hidden where it can be, the terminal's
// size, bytes written past stdio, and answers read back from the keyboard. The modes and their
// restore on every way out belong to platform/terminal.h; this side only says which bytes take
// the screen and which give it back.
#pragma once

#include <string>
#include <string_view>

#include "display/fit.h"
#include "display/terminal/terminfo.h"

namespace display {

// Takes the terminal for the display: the screen always, by what its description says it has, and
// when `keyboard` the person's keyboard (standard input, else the controlling terminal) where
// there is one. On failure returns false, having taken nothing, with the reason in `why_not`.
bool terminal_take_screen(bool keyboard, const TerminalDescription& description,
                          std::string& why_not);

// Bytes written just before the screen is given back (e.g. to delete images the terminal keeps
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

 private:
  int saved_ = -1;  // the real standard error while it is held
  int kept_ = -1;   // the file that stands in for it
};

// Reads what the terminal sends within `timeout_ms`, stopping early once `complete` says the
// bytes so far are the whole answer. Needs the keyboard taken.
std::string terminal_read_answer(int timeout_ms, bool (*complete)(std::string_view bytes));

}  // namespace display
