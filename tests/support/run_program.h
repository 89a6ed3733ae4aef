// Runs a built program (the viewer unless told otherwise) as a user would: arguments, bytes piped
// to standard input or typed on a terminal of its own, and a clean environment (every setting of
// the emulated machine removed, see machine_settings.h; TERM pinned and COLORTERM gone, no window
// system) plus what the case sets.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 if killed by a signal
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  // The program ended before `late_input` was sent (see ProgramOptions::hold_input).
  bool ended_before_late_input = false;
  // With ProgramOptions::watch_terminal_modes: the terminal's modes that the run left other than
  // they were before it, named ("c_lflag", "c_cc[VMIN]", ...); empty when all are back.
  std::string terminal_modes_changed;
};

struct ProgramOptions {
  std::string program;                 // empty: the built viewer
  std::vector<std::string> arguments;  // after the program name
  std::string input;                   // written to standard input, which is then closed
  // With hold_input, standard input stays open that long after `input`, as a person's keyboard
  // does, then `late_input` is written and it closes: a program that waits for a key is still
  // running when the late bytes come.
  std::chrono::milliseconds hold_input{0};
  std::string late_input;
  // Standard input, output and error are one terminal of the program's own (its controlling
  // terminal), read and typed on as a person would; everything it writes lands in `out`.
  bool terminal = false;
  // With `terminal`: the test holds the terminal open too, so that it outlives the program with
  // the modes the program left (the last close of a terminal puts its modes back to the defaults),
  // and compares them with those before the run.
  bool watch_terminal_modes = false;
  std::map<std::string, std::string> environment;  // added to the clean environment
  std::string working_directory;                   // empty: the test's own
  std::chrono::seconds timeout{60};
  // Run as the unprivileged user "nobody" when the tests run as root, for whom file permissions
  // do not bind.
  bool unprivileged = false;
};

ProgramRun run_program(const ProgramOptions& options);

// Where the built viewer is, for a test that runs a copy of it.
std::string lorimex_binary();

// The built viewer, as run_program with `program` left empty.
inline ProgramRun run_lorimex(const ProgramOptions& options) {
  return run_program(options);
}
