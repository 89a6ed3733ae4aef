// The terminal display: the emulated screen drawn in the terminal the program was started from,
// on its alternate screen, in the best pixels the terminal has (kitty images, iTerm2 images,
// sixels, else coloured symbols), fitted to the terminal and drawn again when it is resized.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"

namespace display {

// Declines without a reason (an empty `why_not`) when standard output is not a terminal: there is
// nothing to draw on, which is no fault.
std::unique_ptr<platform::Display> open_terminal_display(const platform::Screen& screen,
                                                         std::string& why_not);

}  // namespace display
