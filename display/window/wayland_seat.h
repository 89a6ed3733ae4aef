// What a Wayland compositor offers the window before SDL is let near it: whether it has a seat,
// the keyboard and pointer of the person at it.
#pragma once

#include <chrono>
#include <string>

namespace display {

enum class WaylandSeat {
  unreachable,  // no compositor answers at that name within the time given
  offered,      // the compositor announces a wl_seat
  none,         // the compositor answers and announces no wl_seat
};

// Connects to the compositor named `name` (a socket name as WAYLAND_DISPLAY gives it, or a full
// path), reads its globals in one round trip, and disconnects. A compositor that does not answer
// the round trip within `wait` counts as unreachable, so that a stuck one never holds up the
// program. The caller must not call this while WAYLAND_SOCKET is set: the client library would
// take that socket, which belongs to the one connection the compositor handed it for.
WaylandSeat wayland_seat(const std::string& name, std::chrono::milliseconds wait);

}  // namespace display
