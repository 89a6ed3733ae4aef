// The seam between the program and the module that holds the window and terminal displays.
//
// The back ends link SDL2, X11, chafa and glib, whose loading costs a headless run more memory and
// start-up time than the whole decode. So they live in a module of their own beside the program
// (lib/lorimex/displays/ next to bin/, in the build tree as when installed), which the program
// loads only when a window or terminal display is tried, and whose one C name hands it the table
// of back ends.
#pragma once

#include <span>
#include <string_view>

#include "display/displays.h"

namespace display {

// The back ends, one row each, in the order that `auto` tries them; `none`, which needs no
// module, comes after them all. A back end is added with its folder and a row here.
std::span<const DisplayKind> backend_kinds();

// What the module hands the program, by the one C name below.
struct Backends {
  std::span<const DisplayKind> kinds;
};

// The module's file, in a folder named relative to the program's own.
inline constexpr std::string_view backends_file =
    "../lib/lorimex/displays/lorimex_display_backends.so";
inline constexpr const char* backends_entry = "lorimex_display_backends";
// The window's start on its window system, made on the thread that loads the module.
inline constexpr const char* window_ready_entry = "lorimex_window_start_ahead";

}  // namespace display

extern "C" const display::Backends* lorimex_display_backends();
extern "C" void lorimex_window_start_ahead();
