// Runs a built program (the viewer unless told otherwise) as a user would: arguments, bytes piped
// to standard input, and a clean environment (every LORIMEX_* variable removed, TERM pinned, no
// window system) plus what the case sets.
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
};

struct ProgramOptions {
  std::string program;                 // empty: the built viewer
  std::vector<std::string> arguments;  // after the program name
  std::string input;                   // written to standard input, which is then closed
  std::map<std::string, std::string> environment;  // added to the clean environment
  std::string working_directory;                   // empty: the test's own
  std::chrono::seconds timeout{60};
  // Run as the unprivileged user "nobody" when the tests run as root, for whom file permissions
  // do not bind.
  bool unprivileged = false;
};

ProgramRun run_program(const ProgramOptions& options);

// The built viewer, as run_program with `program` left empty.
inline ProgramRun run_lorimex(const ProgramOptions& options) {
  return run_program(options);
}
