// The graphics kernel the viewer draws through: a table of user drivers, graphics start-up with
// adapter detection through the driver's detect routine, one pixel at a time, and shutdown.
//
// The calls keep the kernel's own names. Results are small integers that the viewer ignores;
// they are still given so that tests can see what the kernel decided.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/display.h"
#include "platform/screen.h"

// The kernel's own names, as programs written against it spell them.
// NOLINTBEGIN(readability-identifier-naming)
// Driver number that asks initgraph to detect the adapter.
inline constexpr std::int16_t DETECT = 0;

// Results of the kernel calls. Non-negative results of installuserdriver and registerfarbgidriver
// are driver numbers.
enum graphics_result : std::int16_t {
  grOk = 0,
  grNotDetected = -2,
  grFileNotFound = -3,
  grInvalidDriver = -4,
  grError = -11,
};

// A detect routine returns the graphics mode to start the driver in, or a negative number to
// decline the driver.
using detect_routine = std::int16_t (*)();
// NOLINTEND(readability-identifier-naming)

// Enters a driver in the kernel's table, or finds the entry of that name again. Names are compared
// in upper case over their first 8 characters. Returns the driver number, or grError when the
// table is full.
std::int16_t installuserdriver(const char* name, detect_routine detect);

// Attaches a driver image held in memory to the table entry whose name the image carries, so that
// initgraph reads no driver file. Returns the driver number, or grInvalidDriver for an image that
// is not a driver, or grError when no entry has its name.
std::int16_t registerfarbgidriver(std::span<const std::uint8_t> image);

// Starts graphics. *driver must be DETECT (else it receives grInvalidDriver): the detect
// routines of the installed drivers are called, once each and in table order, until one returns
// a mode of 0 or more; that driver is started in that mode (grFileNotFound when its image was
// never registered). *driver and *mode receive what was chosen. Graphics stay off when every
// driver declined or the adapter lacks the mode. The path is where driver files would be looked
// for; this kernel reads none.
void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path);

// Frees the kernel's buffers and sets the text screen again; does nothing when graphics are off.
void closegraph();

// True between a successful initgraph and closegraph.
bool graphics_active();

namespace platform {
// The display that a mode set opens from now on; the headless one until the program says
// otherwise. The display opens at the mode set when `ready` says so (or is null), else at the
// first look at the clock that finds it ready, or at the first thing it must show (console text,
// the key wait), whichever comes first.
void set_display_opener(DisplayOpener opener, DisplayReady ready = nullptr);
}  // namespace platform

namespace platform::detail {
// What putpixel needs of the screen, kept flat so that painting makes no call.
struct Raster {
  std::uint8_t* pixels = nullptr;
  unsigned width = 0;
  unsigned height = 0;
  bool on = false;
};
extern Raster raster;

[[noreturn]] void graphics_not_initialized();

// The rows painted since the display last showed the screen, and how many more rows go by before
// the clock is looked at. Rows, not pixels: a row of the narrowest picture is still many pixels,
// so the count costs nothing beside them, and every 16th row a look at the clock (a few
// nanoseconds through the vDSO) costs no more.
inline constexpr unsigned rows_per_progress_check = 16;
struct PaintedRows {
  unsigned first = ~0u;  // the band first..end-1; empty while first >= end
  unsigned end = 0;
  unsigned until_check = rows_per_progress_check;
};
extern PaintedRows painted_rows;

void progress_check();
}  // namespace platform::detail

namespace platform {
// Notes that row y has been painted. Every so many rows the kernel looks at the clock and, when a
// display that shows painting is due (never in the first 100 ms of a picture, so that a picture
// painted at once is drawn only at the key wait), shows it the rows painted since. Every 20 ms or
// so it also asks the display whether the person closed it, and if so ends the run there as a key
// at the key wait would: closegraph (the snapshot written), then the program's exit with status 0.
inline void row_painted(unsigned y) {
  detail::PaintedRows& rows = detail::painted_rows;
  if (y < rows.first) rows.first = y;
  if (y >= rows.end) rows.end = y + 1;
  if (--rows.until_check == 0) detail::progress_check();
}

// The same look at the clock, for a caller that waits between rows: the kernel makes it the paced
// line's wait hook while graphics are on, so that a display closed while the reader waits for the
// line ends the run too.
void show_progress_if_due();
}  // namespace platform

// Sets one pixel to the low 8 bits of colour. The viewport is the whole screen with clipping on:
// a pixel outside it is dropped without a report. With graphics off the kernel reports the error
// and ends the program with status 255.
//
// `view` is what putpixel knows of the screen: the kernel's own, or a copy of it from
// putpixel_view() that a caller painting many pixels takes once before them (no putpixel changes
// it; docs/ARCHITECTURE.md, "Locals in hot loops", says why the copy).
inline void putpixel(int x, int y, int colour,
                     const platform::detail::Raster& view = platform::detail::raster) {
  // One unsigned comparison per axis also drops negative coordinates. With graphics off the
  // raster is 0 x 0, so every pixel takes this branch, and only there is `on` looked at: a pixel
  // on the screen costs two comparisons.
  if (static_cast<unsigned>(x) >= view.width || static_cast<unsigned>(y) >= view.height) {
    if (!view.on) platform::detail::graphics_not_initialized();
    return;
  }
  // In size_t, which cannot wrap for any screen: a caller's loop over x is then a run of
  // neighbouring bytes that the compiler may store in blocks.
  view.pixels[std::size_t{static_cast<unsigned>(y)} * view.width + static_cast<unsigned>(x)] =
      static_cast<std::uint8_t>(colour);
}

// The kernel's view of the screen as it is now, for putpixel.
inline platform::detail::Raster putpixel_view() {
  return platform::detail::raster;
}
