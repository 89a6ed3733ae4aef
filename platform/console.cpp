// The console: standard output through stdio, standard input through a buffer of our own, so
// that the number read and the key wait see the same bytes in the same order.
#include "platform/console.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/display.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"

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

// Null while the screen is the text one.
platform::Display* graphics_display = nullptr;

bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A fresh key from the terminal, through the one owner of its modes, so that the restore on a
// signal is the same as under a display.
void read_one_key_from_terminal() {
  std::string why_not;
  if (!platform::terminal_take(platform::keyboard_only, why_not)) return;
  for (;;) {
    const platform::TerminalEvent event = platform::terminal_wait(-1);
    if (event == platform::TerminalEvent::key || event == platform::TerminalEvent::ended) break;
  }
  platform::terminal_give_back();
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

  if (graphics_display != nullptr) graphics_display->before_console_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (platform::Display* display = graphics_display) {
    std::fflush(stdout);
    platform::text_screen_write(text);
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

void console_use_display(platform::Display* display) {
  graphics_display = display;
}

void console_wait_key() {
  if (platform::Display* display = graphics_display) {
    std::fflush(stdout);
    display->wait_key(platform::screen());
    return;
  }
  console_wait_key_text();
}
