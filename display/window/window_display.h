// The window display: the emulated screen in a desktop window titled LORIMEX, at the largest
// whole vertical factor that fits the desktop, nearest-neighbour, with the monitor's aspect.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"

namespace display {

// Declines without a reason (an empty `why_not`) when no window system answers; SDL's invisible
// offscreen and dummy drivers count as none unless SDL_VIDEODRIVER asks for them.
std::unique_ptr<platform::Display> open_window_display(const platform::Screen& screen,
                                                       std::string& why_not);

}  // namespace display
