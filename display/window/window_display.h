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

// Starts SDL's video (the connection to the window system, SDL's own start on it) for the window
// to take when it opens: called on the thread that loads the window's module, while the person
// answers the prompt. The program has set the window's environment before (window_environment.h).
void start_window_video_ahead();

}  // namespace display
