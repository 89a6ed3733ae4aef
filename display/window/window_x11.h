// What the window display needs of Xlib itself, beside SDL.
#pragma once

#include <SDL.h>

#include <optional>

namespace display {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Where an SDL window's own area is on the X screen now, asked of the server: SDL 2.26 reports the
// place it asked for, not the one the window manager chose. Nothing when the window is not on X.
std::optional<ScreenPoint> x11_window_origin(SDL_Window* window);

// The frame a window manager puts around a window, in pixels on each side.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// What the running window manager says about frames, asked of the X server once.
struct FrameSupport {
  bool tells_frames = false;      // it sets _NET_FRAME_EXTENTS on the windows it frames
  bool tells_before_map = false;  // and on an unmapped window when asked to
};
FrameSupport x11_frame_support(SDL_Window* window);

// Asks the window manager to keep the window's own area where the window is placed, its frame
// around it (ICCCM's static gravity), rather than put the frame's corner there. A window manager
// that does not honour it may still put the frame there.
void x11_place_own_area(SDL_Window* window);

// Asks the window manager to say the frame it will put around the window while it is still
// hidden, so that it can be sized before it is shown.
void x11_request_frame_extents(SDL_Window* window);

// The frame as the window manager has said it; nothing while it has not (yet), or off X.
std::optional<FrameExtents> x11_frame_extents(SDL_Window* window);

// Waits until the window manager has said the window's frame, for at most `timeout_ms`; nothing
// if it did not in that time. Events that come meanwhile stay queued for SDL.
std::optional<FrameExtents> x11_wait_for_frame_extents(SDL_Window* window, int timeout_ms);

// Waits until the X server has given the window the size asked for, for at most `timeout_ms`;
// false if it did not in that time, or off X. A window manager carries out a hidden window's
// resizing for it, so the size is not the window's until the window manager has acted; once it
// is, the server's news of the change is in Xlib's queue, left there for SDL.
bool x11_wait_for_size(SDL_Window* window, int width, int height, int timeout_ms);

// The number of the next request to the X server on the window's connection; nothing off X. An
// event carries the number of the last request the server had carried out when it made the event.
std::optional<unsigned long> x11_next_request(SDL_Window* window);

// Takes out of Xlib's queue, before SDL sees them, the window's exposures that the server made
// before it carried out the request numbered `request`: a drawing of the whole window sent with
// that number covers what they ask to be drawn again.
void x11_forget_exposures_before(SDL_Window* window, unsigned long request);

// When the connection to the X server breaks, Xlib calls exit(), and the teardown that exit()
// runs in the libraries can wait for ever on the dead connection. From this call on a broken
// connection ends the program at once instead: the terminal given back, one line on standard
// error, status 1.
void end_at_once_on_lost_x_connection();

// From this call on, the error the X server answers a message sent to a window that is gone
// with (SDL's own wake-up, sent as its window is destroyed) does not end the program; every
// other error is handled as before.
void drop_messages_to_gone_windows();

}  // namespace display
