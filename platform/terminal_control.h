// The person's terminal, taken over while graphics are on and given back exactly as it was,
// however the process ends: normally, by Ctrl-C, SIGTERM, SIGHUP or SIGQUIT, by a crash, or
// stopped with Ctrl-Z (given back while stopped, taken again on `fg`).
//
// The state lives at namespace scope because the signal handlers need it; there is one takeover
// at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/display_fit.h"

namespace platform {

struct TerminalTakeover {
  // Standard input: echo and line editing off, so that a key press arrives at once and unseen.
  // Signals stay on, so Ctrl-C and Ctrl-Z still reach the process.
  bool keyboard = false;
  // Standard output: the alternate screen with the cursor hidden.
  bool screen = false;
};

// Takes what is asked; each part asked for must be a terminal. Returns false, having taken
// nothing, with the reason in `why_not`. A takeover still held is given back first.
bool terminal_take(TerminalTakeover what, std::string& why_not);

// Main screen, cursor, modes and signal actions back as they were. Does nothing when nothing is
// held.
void terminal_give_back();

bool terminal_keyboard_taken();

// Bytes written just before the screen is given back (e.g. to delete images the terminal keeps
// apart from its text); at most 63 bytes, the rest is dropped.
void terminal_set_leave_prefix(std::string_view bytes);

// Writes every byte to standard output, after what stdio holds for it.
void terminal_write(std::string_view bytes);

// The terminal's size: cells, and pixels where it says (0 when it does not).
struct TerminalSize {
  Extent cells;
  Extent pixels;
};
TerminalSize terminal_size();

// Bytes read from the keyboard that were not an answer to a query: keys typed early, which the
// next wait takes as its key, as the DOS keyboard buffer kept them.
void terminal_keep_typeahead(std::string_view keys);

enum class TerminalEvent {
  key,     // a key was pressed (all the bytes it sent were taken)
  redraw,  // the terminal was resized, or the display was taken again after a stop
  ended,   // the keyboard is gone (end of input, hang-up, error)
  timeout,
};

// Waits for the taken keyboard, up to `timeout_ms` milliseconds (negative: no limit).
TerminalEvent terminal_wait(int timeout_ms);

// Reads what the terminal sends within `timeout_ms`, stopping early once `complete` says the
// bytes so far are the whole answer. Needs the keyboard taken.
std::string terminal_read_answer(int timeout_ms, bool (*complete)(std::string_view bytes));

}  // namespace platform
