// The console: standard output through stdio, standard input through a buffer of our own, so
// that the number read and the key wait see the same bytes in the same order.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/graphics.h"
#include "platform/kernel.h"

namespace {

class Input {
 public:
  // The next byte without taking it, or -1 at the end of the input (or on a read error).
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  int get() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // Forgets what was read but not taken: the rest of a line the user has already typed.
  void drop_buffered() { pos_ = len_; }

 private:
  bool fill() {
    if (ended_) return false;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
      return false;
    }
  }

  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
};

Input input;

bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Echo and line editing off for one key, and back on however the wait ends: also when a signal
// ends the process in the middle of it.
struct termios saved_termios;
volatile std::sig_atomic_t termios_saved = 0;
constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_and_reraise(int signal_number) {
  if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class RawKeyboard {
 public:
  RawKeyboard() {
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    termios_saved = 1;
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = restore_and_reraise;
      sigemptyset(&action.sa_mask);
      sigaction(ending_signals[i], &action, &previous_[i]);
    }
    struct termios raw = saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawKeyboard() {
    if (!termios_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
      sigaction(ending_signals[i], &previous_[i], nullptr);
    }
    termios_saved = 0;
  }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

 private:
  std::array<struct sigaction, ending_signals.size()> previous_{};
};

void read_one_key_from_terminal() {
  RawKeyboard raw;
  char key[16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, key, 1);
    if (n >= 0 || errno != EINTR) break;
  }
  // A key such as an arrow sends several bytes at once; they are one key press, and left in the
  // queue they would reach the shell after the program ends.
  struct termios poll_now;
  if (tcgetattr(STDIN_FILENO, &poll_now) == 0) {
    poll_now.c_cc[VMIN] = 0;
    poll_now.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &poll_now);
    while (::read(STDIN_FILENO, key, sizeof key) > 0) {
    }
  }
}

}  // namespace

void console_init() {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void console_print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);

  std::fwrite(text.data(), 1, text.size(), stdout);
  if (platform::Display* display = platform::active_display()) {
    std::fflush(stdout);
    display->console_text(text);
  }
}

bool console_read_int(std::int16_t& value) {
  std::fflush(stdout);
  int c = input.peek();
  while (is_space(c)) {
    input.get();
    c = input.peek();
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    input.get();
    c = input.peek();
  }
  if (!is_digit(c)) return false;
  // Every digit is taken, as "%d" takes them, but the magnitude stops growing once it is past
  // the 16-bit range: no overflow however long the line.
  long magnitude = 0;
  while (is_digit(c)) {
    if (magnitude <= 32768) magnitude = magnitude * 10 + (c - '0');
    input.get();
    c = input.peek();
  }
  const long signed_value = negative ? -magnitude : magnitude;
  value = static_cast<std::int16_t>(signed_value < -32768  ? -32768
                                    : signed_value > 32767 ? 32767
                                                           : signed_value);
  return true;
}

void console_wait_key_text() {
  std::fflush(stdout);
  if (isatty(STDIN_FILENO)) {
    input.drop_buffered();
    read_one_key_from_terminal();
    return;
  }
  input.get();
}

void console_wait_key() {
  if (platform::Display* display = platform::active_display()) {
    std::fflush(stdout);
    display->wait_key(platform::screen());
    return;
  }
  console_wait_key_text();
}
