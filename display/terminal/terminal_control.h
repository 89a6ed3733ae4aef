// The terminal's screen while the terminal display has it: the alternate screen (or the normal
// one, where the terminal has no other) with the cursor hidden where it can be, the terminal's
// size, bytes written past stdio, and answers read back from the keyboard. The modes and their
// restore on every way out belong to platform/terminal.h; this side only says which bytes take
// the screen and which give it back.
#pragma once

#include <cstddef>
#include <cstdio>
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

// A terminal that babbles is not read without end: no more of its answer is kept than this.
inline constexpr std::size_t answer_limit = 4096;

// How far `bytes` go towards the whole answer: whole, with the answer's length; or not yet, with
// the number of leading bytes that are settled. Settled bytes are read the same whatever follows
// them, and the bytes after them scanned alone say what they would say after them, so that the
// gatherer scans each byte about once, however the answer is split.
struct AnswerScan {
  bool whole = false;
  std::size_t length = 0;
};
using AnswerScanner = AnswerScan (*)(std::string_view bytes);

// The terminal's answer, gathered from the reads it arrives in. It ends at the byte that makes it
// whole, or after answer_limit bytes when nothing does; the rest of the read that ended it came
// after it (keys typed meanwhile, or more babble) and is kept apart. Where the reads split the
// bytes changes neither: the reader and the fuzz target drive this same piece.
class AnswerGatherer {
 public:
  explicit AnswerGatherer(AnswerScanner scanner);

  // Takes the next read; returns whether more is wanted. A read taken after the end is kept in
  // after(), so that no byte is lost.
  bool take(std::string_view chunk);

  bool wants_more() const { return !ended_; }
  const std::string& answer() const { return answer_; }
  const std::string& after() const { return after_; }

 private:
  AnswerScanner scanner_;
  std::string answer_;       // at most answer_limit bytes
  std::string after_;        // empty until the answer ended
  std::size_t settled_ = 0;  // the leading bytes of answer_ that need no scan again
  bool ended_ = false;       // whole, or at the limit
};

// Reads what arrives on `fd` within `timeout_ms` into a gatherer, until it wants no more, the
// time is up, or `fd` ends. Nothing is read from a negative `fd`.
AnswerGatherer read_answer(int fd, int timeout_ms, AnswerScanner scanner);

// The same from the keyboard, where the terminal answers: nothing when the keyboard is not taken.
AnswerGatherer terminal_read_answer(int timeout_ms, AnswerScanner scanner);

}  // namespace display
