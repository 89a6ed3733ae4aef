// The person's terminal, taken over while the program needs it and given back exactly as it was,
// however the process ends: normally, by Ctrl-C, SIGTERM, SIGHUP or SIGQUIT, by a crash, or
// stopped with Ctrl-Z (given back while stopped, taken again on `fg`).
//
// This is the one owner of the terminal's modes and of their restore on signals: the console's key
// wait and every display take the terminal through it. What a display does to the screen (the
// alternate screen, a hidden cursor) it hands over as bytes, so that the same restore undoes it.
// The state lives at namespace scope because the signal handlers need it; there is one takeover
// at a time.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Which keyboard a takeover reads keys from. Whichever it is, echo and line editing are off on it,
// so that a key press arrives at once and unseen; signals stay on, so Ctrl-C and Ctrl-Z still reach
// the process.
enum class Keyboard {
  none,
  // Standard input, which must be a terminal.
  standard_input,
  // The keyboard of the person looking at a display: standard input when it is a terminal, else
  // the controlling terminal (/dev/tty), as `less` reads its keys when its input is a pipe. Where
  // there is neither (no controlling terminal: started from a desktop, under setsid, in CI) no
  // keyboard is taken, which is no failure: terminal_keyboard_taken() tells.
  person,
};

struct TerminalTakeover {
  Keyboard keyboard = Keyboard::none;
  // Written to standard output when the terminal is taken, and again when it is taken back after
  // a stop; at most 63 bytes. Non-empty needs standard output to be a terminal.
  std::string_view enter_output;
  // Written to standard output whenever the terminal is given back, also from a signal handler;
  // at most 63 bytes.
  std::string_view leave_output;
};

// The keyboard alone, the screen left as it is.
inline constexpr TerminalTakeover keyboard_only{Keyboard::standard_input, {}, {}};
// The keyboard of the person looking, where there is one, the screen left as it is.
inline constexpr TerminalTakeover person_keyboard{Keyboard::person, {}, {}};

// Takes what is asked; each part asked for must be a terminal. Returns false, having taken
// nothing, with the reason in `why_not`. A takeover still held is given back first.
bool terminal_take(const TerminalTakeover& what, std::string& why_not);

// Modes, signal actions and the screen back as they were. Does nothing when nothing is held.
void terminal_give_back();

bool terminal_keyboard_taken();

// The descriptor keys (and a terminal's answers to queries) are read from while the keyboard is
// taken; -1 otherwise.
int terminal_keyboard_fd();

// Replaces what the give-back writes (e.g. to delete images the terminal keeps apart from its
// text, before leaving the alternate screen); at most 63 bytes, the rest is dropped.
void terminal_set_leave_output(std::string_view bytes);

// Writes every byte to standard output, after what stdio holds for it. A terminal that is gone
// (hung up) ends the program through terminal_lost.
void terminal_write(std::string_view bytes);

// The terminal the program shows on or reads from is gone: whatever is held of it given back,
// what standard error kept written out, one line on standard error, and the program ended at
// once with status 1, as a lost display ends it. The snapshot is not written: the run did not
// end as a person ends it.
[[noreturn]] void terminal_lost();

// Bytes read from the keyboard that were not an answer to a query: keys typed early, which the
// next wait takes as its key, as the DOS keyboard buffer kept them.
void terminal_keep_typeahead(std::string_view keys);

// Standard error kept in the file `kept` while the screen is taken, the terminal's own saved as
// `real`. A program that a signal ends puts `real` back and writes out what was kept once the
// terminal is given back, so that no warning is lost with the screen.
void terminal_kept_error(int real, int kept);

// The same without a signal, once the screen is back: standard error is `real` again, what was
// kept has been written to it, and nothing is kept any more. The descriptors stay open.
void terminal_write_kept_error();

enum class TerminalEvent {
  key,     // a key was pressed (all the bytes it sent were taken)
  redraw,  // the terminal was resized, or the display was taken again after a stop
  ended,   // the keyboard is gone (end of input, hang-up, error)
  timeout,
};

// Waits for the taken keyboard, up to `timeout_ms` milliseconds (negative: no limit).
TerminalEvent terminal_wait(int timeout_ms);

}  // namespace platform
