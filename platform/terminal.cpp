#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(LORIMEX_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

namespace {

// Everything below is read by the signal handlers, so it is plain data, changed only with the
// handled signals held off (or before the handlers are installed).
volatile std::sig_atomic_t keyboard_taken = 0;
// Standard input, or the controlling terminal opened for the takeover (closed when it ends).
volatile std::sig_atomic_t keyboard_fd = -1;
bool keyboard_fd_opened = false;
volatile std::sig_atomic_t output_taken = 0;
// Set while the terminal is given back for a stop (Ctrl-Z), until it is taken again.
volatile std::sig_atomic_t suspended = 0;
struct termios saved_modes;
struct termios taken_modes;
// What the takeover writes to standard output when it takes the terminal (again) and when it gives
// it back: plain arrays, since a signal handler writes them.
struct OutputBytes {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
  void set(std::string_view text) {
    length = std::min(text.size(), bytes.size() - 1);
    std::memcpy(bytes.data(), text.data(), length);
  }
};
OutputBytes enter_output;
OutputBytes leave_output;
std::array<int, 2> wake_pipe{-1, -1};

constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array<int, 3> stop_and_resize_signals{SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::size_t handled_count =
    ending_signals.size() + crash_signals.size() + stop_and_resize_signals.size();

struct Handled {
  int signal_number = 0;
  bool installed = false;
  struct sigaction previous = {};
};
std::array<Handled, handled_count> handled{};

// A key arrived while the terminal was being asked about itself. A flag and not the bytes: the
// key is not examined, and plain data outlives every destructor that may still give the
// terminal back at exit.
volatile std::sig_atomic_t typeahead = 0;

// Async-signal-safe: write(2) only, retried on interruption. The error that stopped it, or 0.
int write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Standard error while the screen is taken: the terminal's own, and the file that stands in.
volatile std::sig_atomic_t error_real = -1;
volatile std::sig_atomic_t error_kept = -1;

// Async-signal-safe (dup2, pread, write): what was said while the screen was taken, to the
// terminal's standard error, which is put back first.
void write_kept_error_now() {
  const int real = error_real;
  const int kept = error_kept;
  if (real < 0 || kept < 0) return;
  error_real = -1;
  error_kept = -1;
  if (dup2(real, STDERR_FILENO) < 0) return;
  std::array<char, 1024> chunk{};
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(kept, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    write_all(STDERR_FILENO, chunk.data(), static_cast<std::size_t>(n));
  }
}

// The restore that every way out goes through; async-signal-safe (write, tcsetattr).
void give_back_now() {
  if (output_taken) write_all(STDOUT_FILENO, leave_output.bytes.data(), leave_output.length);
  if (keyboard_taken) tcsetattr(keyboard_fd, TCSANOW, &saved_modes);
}

void take_again_now() {
  if (keyboard_taken) tcsetattr(keyboard_fd, TCSANOW, &taken_modes);
  if (output_taken) write_all(STDOUT_FILENO, enter_output.bytes.data(), enter_output.length);
}

void wake() {
  if (wake_pipe[1] >= 0) {
    const char byte = 'w';
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  }
}

// Async-signal-safe: whether the process owns the terminal it shows on or reads keys from.
bool in_foreground() {
  return tcgetpgrp(STDOUT_FILENO) == getpgrp() ||
         (keyboard_fd >= 0 && tcgetpgrp(keyboard_fd) == getpgrp());
}

const struct sigaction* previous_action(int signal_number) {
  for (const Handled& h : handled) {
    if (h.installed && h.signal_number == signal_number) return &h.previous;
  }
  return nullptr;
}

void set_default(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

extern "C" void end_on_signal(int signal_number) {
  give_back_now();
  write_kept_error_now();
  set_default(signal_number);
  // Installed with SA_NODEFER, so the signal is not blocked here and ends the process at once,
  // with the status a shell reports for it.
  std::raise(signal_number);
}

extern "C" void end_on_crash(int signal_number, siginfo_t* info, void*) {
  give_back_now();
  // Before a sanitizer's report, which goes to standard error.
  write_kept_error_now();
  // The action from before us: the default one, or a sanitizer's, whose report is worth more
  // than a bare core.
  if (const struct sigaction* previous = previous_action(signal_number)) {
    sigaction(signal_number, previous, nullptr);
  } else {
    set_default(signal_number);
  }
  // A fault comes back when the instruction runs again on return; a signal that was sent does
  // not, so it is sent again.
  if (info == nullptr || info->si_code <= 0) std::raise(signal_number);
}

extern "C" void leave_on_stop(int signal_number);

// SIGTSTP's action, installed with the other handlers and again by the handler itself once the
// process is continued, since it set the default action to stop. Async-signal-safe
// (sigemptyset, sigaddset). SIGCONT and SIGWINCH wait while the handler takes the terminal again.
struct sigaction stop_action() {
  struct sigaction action = {};
  action.sa_handler = leave_on_stop;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaddset(&action.sa_mask, SIGWINCH);
  action.sa_flags = SA_NODEFER | SA_RESTART;
  return action;
}

extern "C" void leave_on_stop(int signal_number) {
  const int saved_errno = errno;
  give_back_now();
  suspended = 1;
  set_default(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);
  // Continued: SIGCONT is held off while this handler runs, so the terminal is taken again here.
  const struct sigaction again = stop_action();
  sigaction(SIGTSTP, &again, nullptr);
  // Taken again only in the foreground: after `bg` the shell owns the terminal, and the next
  // `fg` sends SIGCONT, which takes it then.
  if (in_foreground()) {
    take_again_now();
    suspended = 0;
  }
  wake();
  errno = saved_errno;
}

extern "C" void resume_on_continue(int) {
  const int saved_errno = errno;
  const bool foreground = in_foreground();
  if (foreground && suspended) {
    take_again_now();
    suspended = 0;
  } else if (foreground && keyboard_taken) {
    // After a SIGSTOP, which no handler sees, the shell has set its own modes meanwhile.
    tcsetattr(keyboard_fd, TCSANOW, &taken_modes);
  }
  wake();
  errno = saved_errno;
}

extern "C" void redraw_on_resize(int) {
  const int saved_errno = errno;
  wake();
  errno = saved_errno;
}

#if defined(LORIMEX_SANITIZED)
extern "C" void give_back_at_sanitizer_death() {
  give_back_now();
  write_kept_error_now();
}
#endif

void install(std::size_t slot, int signal_number, struct sigaction action, bool respect_ignored) {
  Handled& h = handled[slot];
  h.signal_number = signal_number;
  h.installed = false;
  if (sigaction(signal_number, nullptr, &h.previous) != 0) return;
  // A signal the parent set to be ignored (nohup, a background job of a shell without job
  // control) stays ignored: catching it would end the program where it was meant to live on.
  if (respect_ignored && h.previous.sa_handler == SIG_IGN) return;
  if (sigaction(signal_number, &action, nullptr) == 0) h.installed = true;
}

void install_handlers() {
  std::size_t slot = 0;
  for (int signal_number : ending_signals) {
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    install(slot++, signal_number, action, true);
  }
  for (int signal_number : crash_signals) {
    struct sigaction action = {};
    action.sa_sigaction = end_on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    install(slot++, signal_number, action, false);
  }
  install(slot++, SIGTSTP, stop_action(), true);

  struct sigaction resume = {};
  resume.sa_handler = resume_on_continue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  install(slot++, SIGCONT, resume, false);

  struct sigaction resize = {};
  resize.sa_handler = redraw_on_resize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  install(slot++, SIGWINCH, resize, false);
#if defined(LORIMEX_SANITIZED)
  __sanitizer_set_death_callback(give_back_at_sanitizer_death);
#endif
}

void remove_handlers() {
#if defined(LORIMEX_SANITIZED)
  __sanitizer_set_death_callback(nullptr);
#endif
  for (Handled& h : handled) {
    if (h.installed) sigaction(h.signal_number, &h.previous, nullptr);
    h.installed = false;
  }
}

void close_wake_pipe() {
  for (int& fd : wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void drain_wake_pipe() {
  std::array<char, 64> sink{};
  while (::read(wake_pipe[0], sink.data(), sink.size()) > 0) {
  }
}

// All the handled signals held off, for the moments the state they read is being changed.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    sigemptyset(&all);
    for (int s : ending_signals) sigaddset(&all, s);
    for (int s : stop_and_resize_signals) sigaddset(&all, s);
    sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// A key ends a wait, and one is all it needs: the keys typed after it (a storm of them, up to
// what the terminal's input queue holds, a few kilobytes) are dropped, not left for the shell to
// run as a command line once the program ends.
void drop_later_keys() {
  tcflush(keyboard_fd, TCIFLUSH);
}

}  // namespace

namespace {

// Opens the controlling terminal for keys; -1 when the process has none.
int open_controlling_terminal() {
  int fd = -1;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && !isatty(fd)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

bool terminal_take(const TerminalTakeover& what, std::string& why_not) {
  terminal_give_back();
  int fd = -1;
  bool opened = false;
  if (what.keyboard == Keyboard::standard_input ||
      (what.keyboard == Keyboard::person && isatty(STDIN_FILENO))) {
    if (!isatty(STDIN_FILENO)) {
      why_not = "standard input is not a terminal";
      return false;
    }
    fd = STDIN_FILENO;
  } else if (what.keyboard == Keyboard::person) {
    fd = open_controlling_terminal();
    opened = fd >= 0;
  }
  const bool output = !what.enter_output.empty() || !what.leave_output.empty();
  auto refuse = [&](std::string reason) {
    why_not = std::move(reason);
    if (opened) ::close(fd);
    return false;
  };
  if (output && !isatty(STDOUT_FILENO)) return refuse("standard output is not a terminal");
  struct termios modes = {};
  if (fd >= 0 && tcgetattr(fd, &modes) != 0) {
    // The controlling terminal is only a second choice: without its modes there is no keyboard.
    if (!opened)
      return refuse(std::string("cannot read the terminal's modes: ") + std::strerror(errno));
    ::close(fd);
    fd = -1;
    opened = false;
  }
  if (pipe2(wake_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    wake_pipe = {-1, -1};
    return refuse(std::string("cannot make a pipe: ") + std::strerror(errno));
  }

  std::fflush(stdout);
  HeldSignals held;
  if (fd >= 0) {
    saved_modes = modes;
    taken_modes = modes;
    taken_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    taken_modes.c_cc[VMIN] = 1;
    taken_modes.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys already typed stay queued for the key wait.
    if (tcsetattr(fd, TCSANOW, &taken_modes) != 0) {
      close_wake_pipe();
      return refuse(std::string("cannot set the terminal's modes: ") + std::strerror(errno));
    }
    keyboard_fd = fd;
    keyboard_fd_opened = opened;
    keyboard_taken = 1;
  }
  if (output) {
    enter_output.set(what.enter_output);
    leave_output.set(what.leave_output);
    write_all(STDOUT_FILENO, enter_output.bytes.data(), enter_output.length);
    output_taken = 1;
  }
  suspended = 0;
  typeahead = 0;
  install_handlers();
  return true;
}

void terminal_give_back() {
  if (!keyboard_taken && !output_taken && wake_pipe[0] < 0) return;
  std::fflush(stdout);
  {
    HeldSignals held;
    if (!suspended) give_back_now();
    keyboard_taken = 0;
    output_taken = 0;
    suspended = 0;
    remove_handlers();
    if (keyboard_fd_opened) ::close(keyboard_fd);
    keyboard_fd = -1;
    keyboard_fd_opened = false;
  }
  enter_output.length = 0;
  leave_output.length = 0;
  close_wake_pipe();
  typeahead = 0;
}

bool terminal_keyboard_taken() {
  return keyboard_taken != 0;
}

int terminal_keyboard_fd() {
  return keyboard_taken ? static_cast<int>(keyboard_fd) : -1;
}

void terminal_set_leave_output(std::string_view bytes) {
  HeldSignals held;
  leave_output.set(bytes);
}

void terminal_write(std::string_view bytes) {
  std::fflush(stdout);
  // EIO is a terminal hung up (its window closed, the line dropped) while SIGHUP is ignored, as
  // under nohup: nothing written from here on reaches anyone.
  if (write_all(STDOUT_FILENO, bytes.data(), bytes.size()) == EIO) terminal_lost();
}

void terminal_lost() {
  terminal_give_back();
  terminal_write_kept_error();
  constexpr char line[] = "lorimex: the terminal was lost\n";
  write_all(STDERR_FILENO, line, sizeof line - 1);
  // Not exit(): the teardown it runs would only write to the lost terminal again.
  _exit(1);
}

void terminal_keep_typeahead(std::string_view keys) {
  if (!keys.empty()) typeahead = 1;
}

void terminal_kept_error(int real, int kept) {
  HeldSignals held;
  error_real = real;
  error_kept = kept;
}

void terminal_write_kept_error() {
  HeldSignals held;
  write_kept_error_now();
}

TerminalEvent terminal_wait(int timeout_ms) {
  if (!keyboard_taken) return TerminalEvent::ended;
  if (typeahead) {
    typeahead = 0;
    drop_later_keys();
    return TerminalEvent::key;
  }
  std::array<pollfd, 2> watched{{{keyboard_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}}};
  const int ready = ::poll(watched.data(), watched.size(), timeout_ms);
  if (ready < 0) return errno == EINTR ? TerminalEvent::timeout : TerminalEvent::ended;
  if (ready == 0) return TerminalEvent::timeout;
  if (watched[0].revents != 0) {
    // One read takes every byte a key sends at once (an arrow sends three); left queued they
    // would reach the shell after the program ends.
    std::array<char, 64> key{};
    const ssize_t n = ::read(keyboard_fd, key.data(), key.size());
    if (n > 0) {
      drop_later_keys();
      return TerminalEvent::key;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TerminalEvent::timeout;
    return TerminalEvent::ended;
  }
  drain_wake_pipe();
  return TerminalEvent::redraw;
}

}  // namespace platform
