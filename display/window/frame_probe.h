// The window manager's frame learned before the window is made, on a connection of its own, while
// SDL starts on X: asked about a window that is never shown, the window manager says the frame it
// would put around a window like the program's. The window is then made at its size inside that
// frame, and placed, without a wait for the answer about itself nor a resizing after.
#pragma once

#include <optional>

#include "display/window/window_x11.h"

namespace display {

struct FrameProbe {
  FrameSupport support;
  // The frame said for the window asked about; none where the window manager says frames only
  // once it frames a window, or did not say in time.
  std::optional<FrameExtents> frame;
};

// Asks the X server that DISPLAY names and its window manager; nothing where the server does not
// answer. Waits for the window manager at most `timeout_ms`. Safe beside SDL's start on another
// thread: it goes through XCB, which keeps no state across connections.
std::optional<FrameProbe> probe_frame(int timeout_ms);

}  // namespace display
