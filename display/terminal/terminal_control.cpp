#include "display/terminal/terminal_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/terminal.h"

namespace display {

namespace {

// The screen the display draws on: the alternate one, where the terminal has it, so that what was
// on the terminal comes back after the picture; else the normal one, from the top, cleared again
// after the key with the cursor at its top left, where the text that follows begins. Either is
// cleared to black (colour 16, not the theme's colour 0), not to the terminal's own background
// (white in a default xterm), so that the picture does not come after a white flash: the monitor
// was black before the picture was drawn on it. A terminal without colour gets its own background,
// and one that cannot hide the cursor keeps it.
struct ScreenBytes {
  std::string enter;
  std::string leave;
};

ScreenBytes screen_bytes(const TerminalDescription& description) {
  ScreenBytes bytes;
  if (description.alternate_screen) bytes.enter += "\x1b[?1049h";
  if (description.hides_cursor) bytes.enter += "\x1b[?25l";
  bytes.enter += has_colour(description) ? "\x1b[0;48;5;16m" : "\x1b[0m";
  if (!description.alternate_screen) bytes.enter += "\x1b[H";
  bytes.enter += "\x1b[2J\x1b[0m";
  bytes.leave = "\x1b[0m";
  if (description.hides_cursor) bytes.leave += "\x1b[?25h";
  bytes.leave += description.alternate_screen ? "\x1b[?1049l" : "\x1b[H\x1b[2J";
  return bytes;
}

// What gives the screen back, kept for the leave prefix that goes before it.
std::string leave_screen;

}  // namespace

bool terminal_take_screen(bool keyboard, const TerminalDescription& description,
                          std::string& why_not) {
  const ScreenBytes bytes = screen_bytes(description);
  leave_screen = bytes.leave;
  return platform::terminal_take(
      {.keyboard = keyboard ? platform::Keyboard::person : platform::Keyboard::none,
       .enter_output = bytes.enter,
       .leave_output = bytes.leave},
      why_not);
}

void terminal_set_leave_prefix(std::string_view bytes) {
  std::string leave(bytes.substr(0, 40));
  leave += leave_screen;
  platform::terminal_set_leave_output(leave);
}

TerminalSize terminal_size() {
  struct winsize size = {};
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
  // A file that cannot be read back from its start is not written out halfway.
  if (own_file_ && std::fseek(kept_, 0, SEEK_SET) == 0) {
    std::array<char, 1024> chunk{};
    for (std::size_t n = 0; (n = std::fread(chunk.data(), 1, chunk.size(), kept_)) > 0;) {
      std::fwrite(chunk.data(), 1, n, stdout);
    }
    std::fflush(stdout);
  }
  std::fclose(kept_);
}

AnswerGatherer::AnswerGatherer(AnswerScanner scanner)
    : scanner_(scanner), ended_(scanner(std::string_view()).whole) {}

bool AnswerGatherer::take(std::string_view chunk) {
  if (ended_) {
    after_.append(chunk);
    return false;
  }
  if (chunk.empty()) return true;
  const std::string_view kept = chunk.substr(0, answer_limit - answer_.size());
  answer_.append(kept);
  const std::string_view unsettled = std::string_view(answer_).substr(settled_);
  const AnswerScan scan = scanner_(unsettled);
  const std::size_t scanned = std::min(scan.length, unsettled.size());
  if (scan.whole) {
    // Ending at the answer's own last byte and not at the read's is what makes the answer the
    // same however the terminal's bytes were split into reads.
    after_.assign(unsettled.substr(scanned));
    answer_.resize(settled_ + scanned);
    ended_ = true;
  } else {
    settled_ += scanned;
    ended_ = answer_.size() == answer_limit;
  }
  if (ended_) after_.append(chunk.substr(kept.size()));
  return !ended_;
}

AnswerGatherer read_answer(int fd, int timeout_ms, AnswerScanner scanner) {
  AnswerGatherer answer(scanner);
  if (fd < 0) return answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (answer.wants_more()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::array<char, 256> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.take(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  return answer;
}

AnswerGatherer terminal_read_answer(int timeout_ms, AnswerScanner scanner) {
  // The answer comes where the keys come: standard input, or the controlling terminal.
  return read_answer(platform::terminal_keyboard_fd(), timeout_ms, scanner);
}

}  // namespace display
