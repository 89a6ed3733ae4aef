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

// A connection of its own to the X server that DISPLAY names, made where no other connection is
// being made at the same time: making one reads the X authority file through libXau, whose
// XauFileName keeps its answer in one buffer for the whole process, freed and made again by the
// next call. Empty where the server does not answer.
class FrameProbeConnection {
 public:
  static FrameProbeConnection connect();
  ~FrameProbeConnection();
  FrameProbeConnection(FrameProbeConnection&& other) noexcept;
  FrameProbeConnection& operator=(FrameProbeConnection&&) = delete;
  FrameProbeConnection(const FrameProbeConnection&) = delete;
  FrameProbeConnection& operator=(const FrameProbeConnection&) = delete;

  // Asks the server and its window manager, waiting for the window manager at most
  // `timeout_ms`; nothing where the connection was not made or broke. Safe beside SDL's start on
  // another thread once the connection is made: the rest goes through XCB alone, whose
  // connections share nothing.
  std::optional<FrameProbe> probe(int timeout_ms);

 private:
  explicit FrameProbeConnection(void* connection, int screen)
      : connection_(connection), screen_(screen) {}
  void* connection_;  // xcb_connection_t, kept out of this header with XCB's
  int screen_;
};

}  // namespace display
