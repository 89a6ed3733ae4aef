// What the rest of the platform may ask of the graphics kernel.
#pragma once

#include "platform/display.h"

namespace platform {

// The display showing the screen while graphics are on; null otherwise.
Display* active_display();

}  // namespace platform
