#include "platform/serial_line.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/settings.h"

namespace platform {

namespace {

constexpr std::uint32_t bits_per_byte = 10;
// The bytes come in chunks of this much of the line's time: often enough that the screen follows
// the data, seldom enough that the reader is not woken for every byte at high rates.
constexpr std::uint64_t chunk_ns = 20'000'000;
constexpr std::uint64_t ns_per_second = 1'000'000'000;

struct Line {
  std::uint32_t bytes_per_second = 0;
  bool started = false;
  timespec start{};
  std::uint64_t taken = 0;  // bytes taken since start
};

LineWaitHook wait_hook = nullptr;

Line& line() {
  static Line the_line = [] {
    Line made;
    const std::optional<std::uint32_t> rate =
        setting_number("LORIMEX_BAUD", 300, 115200, "no pacing");
    if (rate) made.bytes_per_second = *rate / bits_per_byte;
    return made;
  }();
  return the_line;
}

timespec after(const timespec& start, std::uint64_t ns) {
  const std::uint64_t total = static_cast<std::uint64_t>(start.tv_nsec) + ns;
  timespec at = start;
  at.tv_sec += static_cast<time_t>(total / ns_per_second);
  at.tv_nsec = static_cast<long>(total % ns_per_second);
  return at;
}

}  // namespace

std::uint32_t line_rate() {
  return line().bytes_per_second * bits_per_byte;
}

void set_line_wait_hook(LineWaitHook hook) {
  wait_hook = hook;
}

std::size_t line_take(std::size_t wanted) {
  Line& paced = line();
  if (paced.bytes_per_second == 0 || wanted == 0) return wanted;
  if (!paced.started) {
    clock_gettime(CLOCK_MONOTONIC, &paced.start);
    paced.started = true;
  }
  const std::uint64_t chunk =
      std::max<std::uint64_t>(1, paced.bytes_per_second * chunk_ns / ns_per_second);
  const std::uint64_t count = std::min<std::uint64_t>(wanted, chunk);
  paced.taken += count;
  // The last of these bytes has arrived when the line has carried all bytes up to it.
  const timespec due = after(paced.start, paced.taken * ns_per_second / paced.bytes_per_second);
  if (wait_hook != nullptr) wait_hook();
  // An absolute time, so that a signal that interrupts the sleep (a resize, `fg`) costs no drift;
  // one that ends the program ends it here as anywhere, through the terminal's handlers.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
  return static_cast<std::size_t>(count);
}

}  // namespace platform
