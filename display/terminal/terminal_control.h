// The terminal's screen while the terminal display has it: the alternate screen with the cursor
// hidden, the terminal's size, bytes written past stdio, and answers read back from the keyboard.
// The modes and their restore on every way out belong to platform/terminal.h; this side only
// says which bytes take the screen and which give it back.
#pragma once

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

// Reads what the terminal sends within `timeout_ms`, stopping early once `complete` says the
// bytes so far are the whole answer. Needs the keyboard taken.
std::string terminal_read_answer(int timeout_ms, bool (*complete)(std::string_view bytes));

}  // namespace display
