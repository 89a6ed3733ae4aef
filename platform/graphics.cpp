// The graphics kernel: the user-driver table, start-up through the detect routine, and shutdown.
#include "platform/graphics.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/serial_line.h"
#include "platform/settings.h"
#include "platform/snapshot.h"
#include "platform/svga256.h"
#include "platform/text_screen.h"

namespace platform::detail {
Raster raster;
PaintedRows painted_rows;

void graphics_not_initialized() {
  std::fputs("\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n", stdout);
  std::fflush(stdout);
  std::exit(255);
}
}  // namespace platform::detail

namespace {

using platform::DriverImage;

struct DriverEntry {
  std::array<char, 8> name{};
  detect_routine detect = nullptr;
  std::optional<DriverImage> image;  // empty: the driver would have to come from a file
};

// The kernel's table held ten user drivers; more is refused rather than grown, as it was.
constexpr std::size_t max_drivers = 10;
std::vector<DriverEntry> drivers;

std::unique_ptr<platform::Display> headless(const platform::Screen& screen) {
  std::string ignored;
  return platform::open_display_none(screen, ignored);
}

platform::DisplayOpener display_opener = headless;
platform::DisplayReady display_ready = nullptr;

bool ready_to_open() {
  return display_ready == nullptr || display_ready();
}

void start_progress();

// The mode set's display, opened when it can start at once or when it must show something,
// whichever comes first: a picture read while the display's libraries are still being loaded
// is painted meanwhile, and is on the display as it opens. Graphics that end before anything was
// shown (nobody was waited for) end without a display.
class DisplayOnDemand final : public platform::Display {
 public:
  bool is_open() const { return opened_ != nullptr; }

  platform::Display& opened() {
    if (!opened_) {
      opened_ = display_opener(platform::screen());
      start_progress();
    }
    return *opened_;
  }

  void wait_key(const platform::Screen& screen) override { opened().wait_key(screen); }
  bool closed() override { return opened_ && opened_->closed(); }
  // Opened before the text is written, as it would have been at the mode set.
  void before_console_text() override { opened().before_console_text(); }
  void console_text(std::string_view text) override { opened().console_text(text); }
  std::chrono::milliseconds progress_interval() const override {
    return opened_ ? opened_->progress_interval() : std::chrono::milliseconds{};
  }
  void show_progress(const platform::Screen& screen, std::uint32_t first_row,
                     std::uint32_t end_row) override {
    if (opened_) opened_->show_progress(screen, first_row, end_row);
  }

 private:
  std::unique_ptr<platform::Display> opened_;
};

std::unique_ptr<DisplayOnDemand> display;

using ProgressClock = std::chrono::steady_clock;
ProgressClock::time_point mode_set_at;
// A picture painted within this time of the mode set is drawn once, at the key wait, as it always
// was: drawing it part-way would only add frames nobody has time to see.
constexpr std::chrono::milliseconds first_progress_after{100};
ProgressClock::time_point progress_due;
// How often the display is asked whether the person closed it while a picture is read and painted:
// seldom enough that asking (a window pumps its events) costs nothing beside the painting, often
// enough that the program is seen to end at once. The first look is one interval after the mode
// set, not at once: nobody has closed a display that has only just opened, and a window's first
// look takes in all its window manager's news of the mapping, which costs more than painting a
// whole picture that would then wait for it.
constexpr std::chrono::milliseconds closed_look_interval{20};
ProgressClock::time_point closed_look_due;

// From the display's opening: the first band is due no sooner than the picture's first 100 ms
// and one interval of the display's, and the first look for its closing one look's interval after
// it opened.
void start_progress() {
  const ProgressClock::time_point now = ProgressClock::now();
  progress_due = std::max(mode_set_at + first_progress_after, now + display->progress_interval());
  closed_look_due = now + closed_look_interval;
}

// The person closed the display part-way: the run ends as a key at the key wait and the program's
// end after it would end it, with the snapshot of the screen as it is and the person's terminal
// given back.
[[noreturn]] void end_closed_run() {
  closegraph();
  std::exit(0);
}

std::array<char, 8> driver_key(const char* name) {
  std::array<char, 8> key{};
  for (std::size_t i = 0; i < key.size() && name[i] != '\0'; ++i) {
    key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  return key;
}

// Driver numbers count from 1, since 0 is DETECT.
std::int16_t driver_number(std::size_t index) {
  return static_cast<std::int16_t>(index + 1);
}

void report_mode_not_supported() {
  // The driver says it once when the kernel installs it and once when it initialises it.
  for (int i = 0; i < 2; ++i) console_print("\r\nMode not supported on this card.\r\n");
}

void set_mode(const platform::VideoMode& mode) {
  platform::Screen& screen = platform::screen();
  screen.width = mode.width;
  screen.height = mode.height;
  screen.pixels.assign(static_cast<std::size_t>(mode.width) * mode.height, 0);
  // The BIOS loads its default palette at every mode set. A picture replaces all 256 registers
  // before it paints; without one (the file not found) the console's text is shown in it.
  screen.dac = platform::vga_default_palette();
  platform::text_screen_reset();
  platform::detail::raster = {screen.pixels.data(), mode.width, mode.height, true};
}

}  // namespace

std::int16_t installuserdriver(const char* name, detect_routine detect) {
  const auto key = driver_key(name);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i].name == key) {
      drivers[i].detect = detect;
      return driver_number(i);
    }
  }
  if (drivers.size() == max_drivers) return grError;
  drivers.push_back({key, detect, std::nullopt});
  return driver_number(drivers.size() - 1);
}

std::int16_t registerfarbgidriver(std::span<const std::uint8_t> image) {
  std::optional<DriverImage> parsed = platform::parse_driver_image(image);
  if (!parsed) return grInvalidDriver;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i].name == parsed->name) {
      drivers[i].image = parsed;
      return driver_number(i);
    }
  }
  return grError;
}

void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path) {
  // This kernel reads no driver files, so the path has nothing to find.
  (void)path;
  closegraph();

  // The program starts graphics by detection alone; a driver asked for by number is refused
  // rather than kept as a second road that nothing takes.
  if (*driver != DETECT) {
    *driver = grInvalidDriver;
    return;
  }
  std::size_t chosen = drivers.size();
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i].detect == nullptr) continue;
    const std::int16_t answer = drivers[i].detect();
    if (answer >= 0) {
      chosen = i;
      *mode = answer;
      break;
    }
  }
  // Every driver declined: the kernel would now look for a standard adapter's driver file,
  // and the program ships none, so graphics stay off.
  if (chosen == drivers.size()) {
    *driver = grNotDetected;
    return;
  }

  const DriverEntry& entry = drivers[chosen];
  // A driver whose image was never registered would have to come from a file, and this kernel
  // reads none.
  if (!entry.image) {
    *driver = grFileNotFound;
    return;
  }
  *driver = driver_number(chosen);

  std::optional<int> wanted = platform::driver_mode(*mode);
  if (wanted) wanted = std::min(*wanted, entry.image->mode_count - 1);
  if (!wanted || !platform::adapter_supports(platform::configured_adapter(), *wanted)) {
    report_mode_not_supported();
    return;
  }
  set_mode(entry.image->modes[static_cast<std::size_t>(*wanted)]);
  // The line is set up before a display takes the screen, so that a refused LORIMEX_BAUD is said
  // where it is read at once, as the display's own settings are.
  platform::line_rate();
  platform::detail::painted_rows = {};
  mode_set_at = ProgressClock::now();
  display = std::make_unique<DisplayOnDemand>();
  if (ready_to_open()) display->opened();
  console_use_display(display.get());
  platform::set_line_wait_hook(platform::show_progress_if_due);
}

void closegraph() {
  if (!platform::detail::raster.on) return;
  platform::Screen& screen = platform::screen();
  const std::string snapshot = platform::snapshot_setting();
  if (!snapshot.empty()) {
    std::string error;
    if (!platform::write_snapshot(screen, snapshot, error)) {
      std::fprintf(stderr, "lorimex: cannot write the snapshot %s: %s\n", snapshot.c_str(),
                   error.c_str());
    }
  }
  platform::set_line_wait_hook(nullptr);
  console_use_display(nullptr);
  display.reset();
  platform::detail::raster = {};
  screen.width = 0;
  screen.height = 0;
  screen.pixels = {};
}

bool graphics_active() {
  return platform::detail::raster.on;
}

namespace platform {
void set_display_opener(DisplayOpener opener, DisplayReady ready) {
  display_opener = opener != nullptr ? opener : headless;
  display_ready = opener != nullptr ? ready : nullptr;
}

void show_progress_if_due() {
  if (!display) return;
  if (!display->is_open()) {
    // Rows painted meanwhile stay in the band: a display shows what it opens on as it likes.
    if (!ready_to_open()) return;
    display->opened();
  }
  // A display nobody looks at (the headless one) is shown nothing and closed by nobody: the clock
  // is not read for it.
  const std::chrono::milliseconds interval = display->progress_interval();
  if (interval.count() <= 0) return;
  // Also when no rows are waiting to be shown: a reader waiting for the line paints none.
  const ProgressClock::time_point now = ProgressClock::now();
  if (now >= closed_look_due) {
    closed_look_due = now + closed_look_interval;
    if (display->closed()) end_closed_run();
  }
  detail::PaintedRows& rows = detail::painted_rows;
  if (rows.first >= rows.end || now < progress_due) return;
  const Screen& shown = screen();
  const unsigned first = rows.first;
  const unsigned end = std::min<unsigned>(rows.end, shown.height);
  rows.first = ~0u;
  rows.end = 0;
  // Rows below the screen (a picture taller than the mode) change nothing that can be seen.
  if (first < end) display->show_progress(shown, first, end);
  // From the end of the showing, so that a display slower than its interval (a terminal over a
  // slow link) still leaves the painting most of the time.
  progress_due = ProgressClock::now() + interval;
}

namespace detail {
void progress_check() {
  painted_rows.until_check = rows_per_progress_check;
  show_progress_if_due();
}
}  // namespace detail
}  // namespace platform
