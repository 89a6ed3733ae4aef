// Kept apart from the rest of the window display: Xlib's header brings macros and a type named
// Display of its own.
#include "display/window/window_x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/terminal.h"

namespace {

extern "C" int end_at_once(::Display*) {
  platform::terminal_give_back();
  constexpr char line[] = "lorimex: the connection to the X server was lost\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
  // Not exit(): that would run the very teardown that hangs.
  _exit(1);
}

// SDL 2 wakes its own wait for events with a message that it sends to its window over a second
// connection of its own, and can still send one as the window is being destroyed: the server
// then answers BadWindow, and Xlib's default handler, which SDL's own hands errors on to, would
// end the program with status 1 after the picture was shown and the key taken. A message sent to
// a window that is gone is dropped; every other error goes on to the handler before.
XErrorHandler handler_before = nullptr;
extern "C" int drop_message_to_a_gone_window(::Display* x, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return handler_before(x, error);
}

struct XWindow {
  ::Display* display = nullptr;
  ::Window window = 0;
};

std::optional<XWindow> x_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return XWindow{info.info.x11.display, info.info.x11.window};
}

// A window the window manager named may be gone with it; asking about a window that is gone is
// an error that Xlib's default handler ends the program for.
bool x_request_failed = false;
extern "C" int note_failed_request(::Display*, XErrorEvent*) {
  x_request_failed = true;
  return 0;
}

// Up to `count` 32-bit values of a property, as Xlib hands them (in longs); 0 when it is absent or
// of another type.
int read_property(::Display* x, ::Window window, Atom property, Atom type, long* values,
                  int count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, property, 0, count, False, type, &actual_type, &format, &items,
                         &after, &data) != Success) {
    return 0;
  }
  int got = 0;
  if (data != nullptr && actual_type == type && format == 32) {
    const auto* longs = reinterpret_cast<const long*>(data);
    for (; got < count && static_cast<unsigned long>(got) < items; ++got) values[got] = longs[got];
  }
  if (data != nullptr) XFree(data);
  return got;
}

// Whether a window manager runs now: the window it names on the root window names itself too
// (a name left behind by one that has gone is not enough).
bool window_manager_runs(::Display* x, ::Window root) {
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  long named = 0;
  if (read_property(x, root, check, XA_WINDOW, &named, 1) != 1) return false;
  XSync(x, False);
  x_request_failed = false;
  auto* previous = XSetErrorHandler(note_failed_request);
  long itself = 0;
  const int got = read_property(x, static_cast<::Window>(named), check, XA_WINDOW, &itself, 1);
  XSync(x, False);
  XSetErrorHandler(previous);
  return !x_request_failed && got == 1 && itself == named;
}

// What the wait for a window's frame has seen of Xlib's queue of events, which nobody takes from
// while it waits: the first `examined` are old news.
struct FrameNews {
  ::Window window;
  Atom property;
  int examined;
  int index;
  bool seen;
};

// Called by XCheckIfEvent on every queued event in order; takes none of them, so that they stay
// for SDL, and notes a change of the frame's property among those not seen before.
extern "C" Bool look_for_frame_news(::Display*, XEvent* event, XPointer argument) {
  auto* news = reinterpret_cast<FrameNews*>(argument);
  if (news->index++ < news->examined) return False;
  if (event->type == PropertyNotify && event->xproperty.window == news->window &&
      event->xproperty.atom == news->property && event->xproperty.state == PropertyNewValue) {
    news->seen = true;
  }
  return False;
}

// Which exposures XCheckIfEvent takes out of the queue: those of one window made before a
// request.
struct EarlierExposures {
  ::Window window;
  unsigned long request;
};

extern "C" Bool is_earlier_exposure(::Display*, XEvent* event, XPointer argument) {
  const auto* earlier = reinterpret_cast<const EarlierExposures*>(argument);
  return event->type == Expose && event->xexpose.window == earlier->window &&
                 event->xexpose.serial < earlier->request
             ? True
             : False;
}

// Quiet until the server says something new, or until `deadline`: false once it has passed.
bool wait_for_the_server(::Display* display, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  ::poll(&connection, 1, static_cast<int>(left.count()) + 1);
  return true;
}

}  // namespace

std::optional<unsigned long> display::x11_next_request(SDL_Window* window) {
  const auto x = x_window(window);
  if (!x) return std::nullopt;
  return NextRequest(x->display);
}

void display::x11_forget_exposures_before(SDL_Window* window, unsigned long request) {
  const auto x = x_window(window);
  if (!x) return;
  EarlierExposures earlier{x->window, request};
  XEvent taken;
  while (XCheckIfEvent(x->display, &taken, is_earlier_exposure,
                       reinterpret_cast<XPointer>(&earlier))) {
  }
}

void display::end_at_once_on_lost_x_connection() {
  XSetIOErrorHandler(end_at_once);
}

void display::drop_messages_to_gone_windows() {
  if (handler_before == nullptr) handler_before = XSetErrorHandler(drop_message_to_a_gone_window);
}

std::optional<display::ScreenPoint> display::x11_window_origin(SDL_Window* window) {
  const auto x = x_window(window);
  if (!x) return std::nullopt;
  ::Window child = 0;
  ScreenPoint origin;
  XSync(x->display, False);
  if (!XTranslateCoordinates(x->display, x->window, DefaultRootWindow(x->display), 0, 0, &origin.x,
                             &origin.y, &child)) {
    return std::nullopt;
  }
  return origin;
}

display::FrameSupport display::x11_frame_support(SDL_Window* window) {
  const auto x = x_window(window);
  FrameSupport support;
  if (!x) return support;
  const ::Window root = DefaultRootWindow(x->display);
  if (!window_manager_runs(x->display, root)) return support;
  const Atom supported = XInternAtom(x->display, "_NET_SUPPORTED", False);
  const Atom extents = XInternAtom(x->display, "_NET_FRAME_EXTENTS", False);
  const Atom request = XInternAtom(x->display, "_NET_REQUEST_FRAME_EXTENTS", False);
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x->display, root, supported, 0, 4096, False, XA_ATOM, &actual_type,
                         &format, &items, &after, &data) != Success) {
    return support;
  }
  if (data != nullptr && actual_type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      if (static_cast<Atom>(atoms[i]) == extents) support.tells_frames = true;
      if (static_cast<Atom>(atoms[i]) == request) support.tells_before_map = true;
    }
  }
  if (data != nullptr) XFree(data);
  support.tells_before_map = support.tells_before_map && support.tells_frames;
  return support;
}

void display::x11_place_own_area(SDL_Window* window) {
  const auto x = x_window(window);
  if (!x) return;
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  long given = 0;
  if (!XGetWMNormalHints(x->display, x->window, hints, &given)) hints->flags = 0;
  hints->flags |= PWinGravity;
  hints->win_gravity = StaticGravity;
  XSetWMNormalHints(x->display, x->window, hints);
  XFree(hints);
}

void display::x11_request_frame_extents(SDL_Window* window) {
  const auto x = x_window(window);
  if (!x) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x->window;
  event.xclient.message_type = XInternAtom(x->display, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  XSendEvent(x->display, DefaultRootWindow(x->display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x->display);
}

std::optional<display::FrameExtents> display::x11_frame_extents(SDL_Window* window) {
  const auto x = x_window(window);
  if (!x) return std::nullopt;
  const Atom extents = XInternAtom(x->display, "_NET_FRAME_EXTENTS", False);
  long values[4] = {};
  if (read_property(x->display, x->window, extents, XA_CARDINAL, values, 4) != 4) {
    return std::nullopt;
  }
  return FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]),
                      static_cast<int>(values[2]), static_cast<int>(values[3])};
}

std::optional<display::FrameExtents> display::x11_wait_for_frame_extents(SDL_Window* window,
                                                                         int timeout_ms) {
  const auto x = x_window(window);
  if (!x) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  FrameNews news{x->window, XInternAtom(x->display, "_NET_FRAME_EXTENTS", False), 0, 0, false};
  for (;;) {
    if (auto said = x11_frame_extents(window)) return said;
    // The answer may have come in one read with the news of a change made just after it: that
    // news is in Xlib's queue already, where waiting for the connection would not see it.
    XEvent none;
    XCheckIfEvent(x->display, &none, look_for_frame_news, reinterpret_cast<XPointer>(&news));
    news.examined = news.index;
    news.index = 0;
    if (news.seen) {
      news.seen = false;
      continue;
    }
    // Such as the property's change.
    if (!wait_for_the_server(x->display, deadline)) return std::nullopt;
  }
}

bool display::x11_wait_for_size(SDL_Window* window, int width, int height, int timeout_ms) {
  const auto x = x_window(window);
  if (!x) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ::Window root = 0;
    int left_edge = 0;
    int top_edge = 0;
    unsigned int now_width = 0;
    unsigned int now_height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(x->display, x->window, &root, &left_edge, &top_edge, &now_width, &now_height,
                      &border, &depth)) {
      return false;
    }
    if (static_cast<int>(now_width) == width && static_cast<int>(now_height) == height) return true;
    // Such as the news of the change.
    if (!wait_for_the_server(x->display, deadline)) return false;
  }
}
