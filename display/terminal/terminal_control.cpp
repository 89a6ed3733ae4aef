#include "display/terminal/terminal_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace display {

namespace {

// The alternate screen cleared to black (colour 16, not the theme's colour 0), not to the
// terminal's own background (white in a default xterm), so that the picture does not come after
// a white flash: the monitor was black before the picture was drawn on it.
constexpr std::string_view enter_screen = "\x1b[?1049h\x1b[?25l\x1b[0;48;5;16m\x1b[2J\x1b[0m";
constexpr std::string_view leave_screen = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace

bool terminal_take_screen(bool keyboard, std::string& why_not) {
  return platform::terminal_take(
      {.keyboard = keyboard ? platform::Keyboard::person : platform::Keyboard::none,
       .enter_output = enter_screen,
       .leave_output = leave_screen},
      why_not);
}

void terminal_set_leave_prefix(std::string_view bytes) {
  std::string leave(bytes.substr(0, 40));
  leave += leave_screen;
  platform::terminal_set_leave_output(leave);
}

TerminalSize terminal_size() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) size = {};
  }
  TerminalSize result;
  // A terminal that will not say is taken to be the classic 80 x 24.
  result.cells = {size.ws_col != 0 ? size.ws_col : 80u, size.ws_row != 0 ? size.ws_row : 24u};
  if (size.ws_col != 0 && size.ws_row != 0 && size.ws_xpixel != 0 && size.ws_ypixel != 0) {
    result.pixels = {size.ws_xpixel, size.ws_ypixel};
  }
  return result;
}

HeldStandardError::HeldStandardError() {
  if (!isatty(STDERR_FILENO) || !isatty(STDOUT_FILENO)) return;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return;
  kept_ = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  std::fclose(file);
  if (kept_ < 0) return;
  std::fflush(stderr);
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(kept_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    ::close(kept_);
    saved_ = kept_ = -1;
    return;
  }
  platform::terminal_kept_error(saved_, kept_);
}

HeldStandardError::~HeldStandardError() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  platform::terminal_write_kept_error();
  ::close(saved_);
  ::close(kept_);
}

HeldConsoleText::HeldConsoleText(const HeldStandardError& error) {
  std::fflush(stdout);
  if (error.kept_descriptor() >= 0) {
    const int kept = fcntl(error.kept_descriptor(), F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return;
    // Appending: the descriptor shares its offset with standard error's stand-in, and each write
    // goes after the last of either.
    kept_ = fdopen(kept, "a");
    if (kept_ == nullptr) {
      ::close(kept);
      return;
    }
  } else {
    kept_ = std::tmpfile();
    if (kept_ == nullptr) return;
    own_file_ = true;
  }
  std::setvbuf(kept_, nullptr, _IOLBF, BUFSIZ);
  // The C library's standard output is a variable that may be set (glibc says so), which is how
  // console text printed through stdio anywhere in the process is kept without its printer knowing.
  real_ = stdout;
  stdout = kept_;
}

HeldConsoleText::~HeldConsoleText() {
  if (real_ == nullptr) return;
  std::fflush(kept_);
  stdout = real_;
  if (own_file_) {
    std::rewind(kept_);
    std::array<char, 1024> chunk{};
    for (std::size_t n = 0; (n = std::fread(chunk.data(), 1, chunk.size(), kept_)) > 0;) {
      std::fwrite(chunk.data(), 1, n, stdout);
    }
    std::fflush(stdout);
  }
  std::fclose(kept_);
}

std::string terminal_read_answer(int timeout_ms, bool (*complete)(std::string_view bytes)) {
  std::string answer;
  // The answer comes where the keys come: standard input, or the controlling terminal.
  const int keyboard = platform::terminal_keyboard_fd();
  if (keyboard < 0) return answer;
  // A terminal that babbles is not read without end.
  constexpr std::size_t answer_limit = 4096;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (answer.size() < answer_limit && !complete(answer)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{keyboard, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::array<char, 256> chunk{};
    const ssize_t n = ::read(keyboard, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace display
