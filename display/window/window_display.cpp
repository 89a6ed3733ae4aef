#include "display/window/window_display.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "display/c_handle.h"
#include "display/displays.h"
#include "display/fit.h"
#include "display/pixels.h"
#include "display/window/frame_probe.h"
#include "display/window/wayland_seat.h"
#include "display/window/window_environment.h"
#include "display/window/window_x11.h"
#include "platform/console.h"
#include "platform/terminal.h"

#if defined(LORIMEX_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

namespace display {

namespace {

// Memory the window system's libraries take while this is alive is theirs: SDL 2.26 never shuts
// down the D-Bus connection it opens, and the GL drivers it loads keep allocations past their
// own unloading, where a leak report could not even name them. Our own leaks stay reported
// everywhere else.
class LibraryAllocations {
 public:
#if defined(LORIMEX_SANITIZED)
  // clang-format off: clang-format 14 keeps short bodies between #if and #else on lines of their
  // own, and later versions join them; this layout is the one both accept.
  LibraryAllocations() {
    __lsan_disable();
  }
  ~LibraryAllocations() {
    __lsan_enable();
  }
  // clang-format on
#else
  // Not defaulted: a guard that does nothing here is still not an unused variable.
  LibraryAllocations() {}
#endif
  LibraryAllocations(const LibraryAllocations&) = delete;
  LibraryAllocations& operator=(const LibraryAllocations&) = delete;
};

// Set once the process has begun to exit with the window still open: a library called exit(),
// and the display is being destroyed among the static objects. SDL is then left alone: its
// teardown may wait on a window system that is gone, and the process's end frees the window
// anyway.
bool exiting = false;
extern "C" void note_exiting() {
  exiting = true;
}

// How long the wait listens to the window before it looks at the terminal again.
constexpr int terminal_look_ms = 20;

// How long a Wayland compositor is given to say what it offers.
constexpr std::chrono::milliseconds compositor_wait{2000};

// What the compositor that SDL's Wayland driver would reach offers. A compositor without a seat
// has no keyboard for the window to take a key from, and SDL takes the missing seat for granted:
// 2.26 dies of a SIGSEGV inside SDL_Init, 2.32 inside SDL_CreateWindow, where nothing can catch
// it. Asked whatever the SDL, since a window there could never be ended by a key anyway, and the
// question is one round trip. A connection handed down in WAYLAND_SOCKET is not looked at: it is
// the only one there is, and looking would use it up.
WaylandSeat compositor_seat() {
  if (!environment("WAYLAND_SOCKET").empty()) return WaylandSeat::offered;
  const std::string name(environment("WAYLAND_DISPLAY"));
  return wayland_seat(name.empty() ? "wayland-0" : name, compositor_wait);
}

constexpr const char* no_seat = "the Wayland compositor offers no seat: no keyboard, no pointer";

// SDL's video for as long as it lives.
class SdlVideo {
 public:
  SdlVideo() = default;
  ~SdlVideo() {
    const LibraryAllocations theirs;
    // Also after a start that failed half way, which may leave SDL's events running.
    if (tried_ && !exiting) SDL_Quit();
  }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;

  // False with an empty `why_not` when there is simply no window system. SDL's invisible
  // offscreen and dummy drivers are only ever started when SDL_VIDEODRIVER names them. What the
  // person is to be told of the start is left in `said`, for the window to say as it opens.
  // Without `write_environment` (a start on a thread of its own, beside the program's) the
  // environment is left as the program set it before: X may then read its compose table where
  // it is tried only after Wayland.
  bool start(std::string& why_not, std::string& said, bool write_environment) {
    // Ctrl-C on the terminal ends the program as anywhere else; SDL would turn it into a quit
    // event that nobody reads while the picture paints.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (write_environment) keep_off_the_session_bus();
    tried_ = true;
    const std::string_view asked = environment("SDL_VIDEODRIVER");
    if (!asked.empty()) {
      // SDL_VIDEODRIVER is SDL's to read, as it reads it; only a compositor that would take
      // SDL's Wayland driver down with it is kept from it.
      if (names_driver(asked, "wayland") && compositor_seat() == WaylandSeat::none) {
        why_not = no_seat;
        return false;
      }
      if (write_environment && names_driver(asked, "x11")) quiet_x_input_method();
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why_not = SDL_GetError();
        return false;
      }
      return true;
    }
    // Only the window systems the environment names are tried, Wayland's own first: where both
    // are named, X is most likely XWayland, a stand-in that the same compositor runs. Left to
    // itself SDL 2 would take X first, and would try every system it knows, where a Wayland client
    // library complains on standard error when there is none, before SDL settles on its invisible
    // offscreen driver.
    bool seatless = false;
    if (!environment("WAYLAND_DISPLAY").empty()) {
      const WaylandSeat seat = compositor_seat();
      seatless = seat == WaylandSeat::none;
      if (seat == WaylandSeat::offered) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
      }
    }
    // A window system that is named but does not answer (a stale DISPLAY after ssh) is no
    // window system either.
    if (!environment("DISPLAY").empty()) {
      if (write_environment) quiet_x_input_method();
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        // The window is up, on X rather than where the person looks first: said once, as the
        // walk over the displays says a display that gave way to the next.
        if (seatless)
          said = std::string("lorimex: no Wayland window (") + no_seat + "); using X11\n";
        return true;
      }
    }
    if (seatless) why_not = no_seat;
    return false;
  }

 private:
  bool tried_ = false;
};

// The picture's fit in the room that `frame` leaves on the desktop.
Extent fit_inside_frame(Extent mode, const SDL_Rect& desktop, const FrameExtents& frame) {
  const int room_width = std::max(desktop.w - frame.left - frame.right, 1);
  const int room_height = std::max(desktop.h - frame.top - frame.bottom, 1);
  return fit_picture(
      mode, {static_cast<std::uint32_t>(room_width), static_cast<std::uint32_t>(room_height)});
}

// Where the window's own area goes for a window of `size` to be centred, frame and all, in the room
// that `frame` leaves on the desktop.
ScreenPoint centred_inside_frame(Extent size, const SDL_Rect& desktop, const FrameExtents& frame) {
  const int room_width = std::max(desktop.w - frame.left - frame.right, 1);
  const int room_height = std::max(desktop.h - frame.top - frame.bottom, 1);
  return {desktop.x + frame.left + (room_width - static_cast<int>(size.width)) / 2,
          desktop.y + frame.top + (room_height - static_cast<int>(size.height)) / 2};
}

// How long the window manager is given to say its frame, each time it is asked.
constexpr int frame_wait_ms = 200;

// SDL's video as it was started by the start below, and what it said; on X, what the window
// manager said of its frames meanwhile.
struct StartedVideo {
  std::unique_ptr<SdlVideo> video = std::make_unique<SdlVideo>();
  bool started = false;
  std::string why_not;
  std::string said;
  std::optional<FrameProbe> frame;
};

// SDL's start, `ahead` on a thread of its own beside the program's.
StartedVideo start_video(bool ahead) {
  const LibraryAllocations theirs;
  StartedVideo video;
  // Before SDL starts: its video keeps the error handler it finds, and puts it back as it
  // quits, before its connections are closed, when the server's answer to a late wake-up
  // comes.
  drop_messages_to_gone_windows();
  // The window manager answers about the frame while SDL starts, which takes longer; the
  // connection for asking is made first, before SDL makes its own. Only where X is tried first:
  // a connection to X where Wayland is there too may start XWayland for nothing.
  std::thread asking;
  if (x_tried_first()) {
    try {
      asking = std::thread([&video, connection = FrameProbeConnection::connect()]() mutable {
        video.frame = connection.probe(frame_wait_ms);
      });
    } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch)
      // No thread: the window asks about its own frame once it is made, as off X.
    }
  }
  video.started = video.video->start(video.why_not, video.said, !ahead);
  if (asking.joinable()) asking.join();
  if (!video.started || SDL_GetCurrentVideoDriver() == nullptr ||
      std::string_view(SDL_GetCurrentVideoDriver()) != "x11") {
    video.frame.reset();
  }
  return video;
}

// SDL's video started ahead on the thread that loaded this module, for the window to take as it
// opens. Never destroyed: a run that ends without the window leaves SDL to the process's end, as
// one that ends with it does.
StartedVideo* started_ahead = nullptr;

// The video started ahead where there is one, else started now.
StartedVideo started_video() {
  if (started_ahead == nullptr) return start_video(false);
  StartedVideo video = std::move(*started_ahead);
  delete started_ahead;
  started_ahead = nullptr;
  return video;
}

bool modifier_only(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// Keys typed while the picture paints wait for the key wait in SDL's queue, as a PC's keyboard
// buffer kept them, and as that buffer held 15 keys and let the rest go, so does the queue here:
// the wait needs one. Unbounded, a key storm would take a few hundred bytes an event, three
// events a key, up to SDL's limit of 65535 events, where it drops every new one, the window's
// closing too.
constexpr int kept_keys = 15;

// SDL's event filter: what nobody reads never enters the queue (key releases, the text that keys
// type, the pointer), nor a key beyond those kept.
extern "C" int keep_only_what_is_read(void*, SDL_Event* event) {
  switch (event->type) {
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return 0;
    case SDL_KEYDOWN: {
      if (modifier_only(event->key.keysym.sym)) return 0;
      const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
      return queued < kept_keys ? 1 : 0;
    }
    default:
      return 1;
  }
}

class WindowDisplay final : public platform::Display {
 public:
  WindowDisplay() = default;
  ~WindowDisplay() override {
    platform::terminal_give_back();
    const LibraryAllocations theirs;
    if (exiting) {
      (void)window_.release();
      return;
    }
    window_.reset();
  }

  bool open(const Screen& screen, std::string& why_not) {
    if (!create(screen, why_not)) return false;
    // Registered after the kernel's display holder was made, so it runs before that holder is
    // destroyed at exit.
    static const bool noted = std::atexit(note_exiting) == 0;
    (void)noted;
    // A key on the terminal ends the wait too, for the window may not have the focus; keys typed
    // there while the picture paints wait for it unseen. The terminal is the one the person
    // started the program from, also when standard input is a pipe.
    if (!invisible_) {
      std::string ignored;
      platform::terminal_take(platform::person_keyboard, ignored);
    }
    // Its events are taken at the next showing, since taking them now would only put off the
    // picture; but for the news of its showing, which this first drawing makes out of date.
    const LibraryAllocations theirs;
    const std::optional<unsigned long> first_request = x11_next_request(window_.get());
    const SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (unshown_ && surface != nullptr && surface == drawn_surface_ && surface->w == drawn_width_ &&
        surface->h == drawn_height_) {
      SDL_UpdateWindowSurface(window_.get());
    } else {
      draw(screen, 0, screen.height, true);
    }
    unshown_ = false;
    forget_earlier_uncovering(first_request);
    return true;
  }

  void show(const Screen& screen) {
    const LibraryAllocations theirs;
    draw(screen, 0, screen.height, true);
    SDL_PumpEvents();
  }

  // The text is in the screen already: the window shows it now, not only at the key wait.
  void console_text(std::string_view) override { show(platform::screen()); }

  // As often as the monitor shows a new picture, and no more: a frame between two refreshes is
  // never seen.
  std::chrono::milliseconds progress_interval() const override { return refresh_; }

  void show_progress(const Screen& screen, std::uint32_t first_row,
                     std::uint32_t end_row) override {
    const LibraryAllocations theirs;
    if (end_row <= screen.height && first_row < end_row) draw(screen, first_row, end_row, false);
    // Keys stay queued for the key wait; the window's closing is looked for by closed().
    SDL_PumpEvents();
  }

  // Only the window's own events are taken here: keys typed while the picture paints stay queued
  // for the key wait, as a PC's keyboard buffer kept them.
  bool closed() override {
    if (closed_) return true;
    const LibraryAllocations theirs;
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_QUIT)) closed_ = true;
    std::array<SDL_Event, 16> events;
    bool uncovered = false;
    for (;;) {
      const int count = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_GETEVENT,
                                       SDL_WINDOWEVENT, SDL_WINDOWEVENT);
      for (int i = 0; i < count; ++i) {
        const std::uint8_t event = events[static_cast<std::size_t>(i)].window.event;
        if (event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        if (uncovers(event)) uncovered = true;
      }
      if (count < static_cast<int>(events.size())) break;
    }
    // The window's events are taken here, so what they ask for is done here: the key wait only
    // sees those that come after.
    if (uncovered && !closed_) draw(platform::screen(), 0, platform::screen().height, true);
    return closed_;
  }

  void wait_key(const Screen& screen) override {
    show(screen);
    if (invisible_) {
      // Nobody sees the window: the key is the next byte of standard input, as with no display,
      // and the end of the input ends the wait.
      console_wait_key_text();
      return;
    }
    if (!platform::terminal_keyboard_taken()) {
      // No terminal at all (started from a desktop, or without a controlling terminal): the
      // window's own keys and its closing end the wait. Standard input, if anything, is a pipe or
      // a file, not a person's keyboard, and its end says nothing about the person looking.
      while (!window_says_done(screen)) {
        const LibraryAllocations theirs;
        SDL_WaitEventTimeout(nullptr, 100);
      }
      return;
    }
    for (;;) {
      if (window_says_done(screen)) return;
      switch (platform::terminal_wait(terminal_look_ms)) {
        case platform::TerminalEvent::key:
        case platform::TerminalEvent::ended:
          return;
        case platform::TerminalEvent::redraw:
        case platform::TerminalEvent::timeout:
          break;
      }
    }
  }

 private:
  // What the window was told of being shown and uncovered before its first drawing was shown is
  // out of date: that drawing covered all of it. Drawing it again for that news would put the
  // picture off by a whole drawing. SDL's own news of the showing is in its queue already;
  // the X server's exposures are told apart by the number of the request they came before.
  void forget_earlier_uncovering(std::optional<unsigned long> first_request) {
    SDL_FilterEvents(
        [](void*, SDL_Event* event) -> int {
          return event->type != SDL_WINDOWEVENT || (event->window.event != SDL_WINDOWEVENT_SHOWN &&
                                                    event->window.event != SDL_WINDOWEVENT_EXPOSED);
        },
        nullptr);
    if (first_request) x11_forget_exposures_before(window_.get(), *first_request);
  }

  bool create(const Screen& screen, std::string& why_not) {
    StartedVideo video = started_video();
    video_ = std::move(video.video);
    std::fputs(video.said.c_str(), stderr);
    if (!video.started) {
      why_not = video.why_not;
      return false;
    }
    const LibraryAllocations theirs;
    SDL_SetEventFilter(keep_only_what_is_read, nullptr);
    const std::string_view driver = SDL_GetCurrentVideoDriver();
    // SDL's offscreen and dummy drivers make windows that no one can see (asked for by name in
    // SDL_VIDEODRIVER, for tests): no person looks, so no person's keyboard is waited for.
    invisible_ = driver == "offscreen" || driver == "dummy";
    on_x_ = driver == "x11";
    // The window's surface is drawn by the window system's own means where SDL has them (on X,
    // shared memory images). Left to itself SDL would put the surface on a texture of an OpenGL
    // renderer, whose start-up takes several times as long as everything else before the
    // picture; the picture is scaled nearest-neighbour here anyway. Other drivers (Wayland) have
    // no such means and keep SDL's choice.
    if (driver == "x11" || invisible_) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Rect desktop{};
    if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) {
      SDL_DisplayMode mode{};
      if (SDL_GetDesktopDisplayMode(0, &mode) == 0) desktop = {0, 0, mode.w, mode.h};
    }
    if (desktop.w <= 0 || desktop.h <= 0) {
      desktop = {0, 0, static_cast<int>(screen.width), static_cast<int>(screen.height)};
    }
    const Extent mode{screen.width, screen.height};
    // Made at its size inside the frame where the window manager has said it already.
    // Made at its size and place inside the frame where the window manager has said it
    // already: moved or sized after it is made, SDL 2.26 waits for the window manager to carry
    // it out, looking every 10 ms.
    std::optional<ScreenPoint> corner;
    Extent fit = fit_picture(
        mode, {static_cast<std::uint32_t>(desktop.w), static_cast<std::uint32_t>(desktop.h)});
    if (video.frame && video.frame->frame) {
      fit = fit_inside_frame(mode, desktop, *video.frame->frame);
      corner = centred_inside_frame(fit, desktop, *video.frame->frame);
    }
    std::string title = "LORIMEX";
    if (!file_name().empty()) title += " - " + std::string(file_name());
    // Made hidden and shown once its size and place are known, so that the window manager never
    // places a window that is about to change.
    window_.reset(SDL_CreateWindow(title.c_str(), corner ? corner->x : SDL_WINDOWPOS_CENTERED,
                                   corner ? corner->y : SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(fit.width), static_cast<int>(fit.height),
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (!window_) return failed(why_not);
    place_inside_frame(screen, mode, desktop, video.frame, corner);
    SDL_DisplayMode shown{};
    if (SDL_GetWindowDisplayMode(window_.get(), &shown) == 0 && shown.refresh_rate > 0) {
      refresh_ = std::chrono::milliseconds(std::max(1, 1000 / shown.refresh_rate));
    }
    if (driver == "x11") end_at_once_on_lost_x_connection();
    // When the window was sized again, what the window system said of its sizes is taken in
    // first: a surface made before would be made again at the first drawing.
    if (resized_) SDL_PumpEvents();
    if (SDL_GetWindowSurface(window_.get()) == nullptr) return failed(why_not);
    return true;
  }

  // The whole window, frame and all, must be on the desktop: the picture is fitted to what the
  // window manager's frame leaves, and the window centred with its frame. A window manager that
  // says its frames says them before the window is shown when asked; one that says them only
  // once it has framed the window is waited for then, for a bounded time; one that never says
  // them, or no window manager at all, is not waited for. What the window manager said of the
  // frame before the window was made (`ahead`) is not asked again, and a window made in its place
  // inside that frame (`made_at`) is not placed again.
  void place_inside_frame(const Screen& screen, Extent mode, const SDL_Rect& desktop,
                          const std::optional<FrameProbe>& ahead,
                          std::optional<ScreenPoint> made_at) {
    const FrameSupport support = ahead ? ahead->support : x11_frame_support(window_.get());
    std::optional<FrameExtents> frame;
    if (ahead && ahead->frame) frame = *ahead->frame;
    if (!frame && support.tells_before_map) {
      x11_request_frame_extents(window_.get());
      frame = x11_wait_for_frame_extents(window_.get(), frame_wait_ms);
    }
    std::optional<ScreenPoint> asked = made_at;
    if (frame && !asked) asked = place(mode, desktop, *frame);
    if (support.tells_frames) x11_place_own_area(window_.get());
    show_while_painting(screen);
    if (!support.tells_frames) return;
    // The frame it put around the window in the end, when it did not say before or says another
    // now.
    const std::optional<FrameExtents> framed =
        x11_wait_for_frame_extents(window_.get(), frame_wait_ms);
    if (framed && (!frame || !same_frame(*frame, *framed))) asked = place(mode, desktop, *framed);
    if (!asked) return;
    // Window managers differ on whether the place asked for is the window's or its frame's
    // corner, whatever the window asks for (SDL 2.26 passes the place on as it is given); where
    // the window landed once it is shown tells, and it is moved once more by the difference.
    const std::optional<ScreenPoint> landed = x11_window_origin(window_.get());
    if (landed && (landed->x != asked->x || landed->y != asked->y)) {
      SDL_SetWindowPosition(window_.get(), 2 * asked->x - landed->x, 2 * asked->y - landed->y);
    }
  }

  // Shows the window, and on X, while the window manager maps it (SDL waits for that), paints the
  // mode set's screen on the window's surface, made for it now: the first touch of that memory
  // takes about as long as the mapping. Painted here, it is only shown once the window is, unless
  // the window is made another size first (the first drawing then paints it again). A window
  // sized again before it is shown has its new size once the window manager has carried the
  // resizing out; SDL, told of it, would make its surface anew, so the surface is made only once
  // SDL has taken that news in. A window manager that does not carry it out in time leaves the
  // surface to be made and painted once the window is shown, as it is on other drivers, whose
  // surfaces are made once the window is shown.
  void show_while_painting(const Screen& screen) {
    bool sized = !resized_;
    if (resized_ && on_x_) {
      int width = 0;
      int height = 0;
      SDL_GetWindowSize(window_.get(), &width, &height);
      sized = x11_wait_for_size(window_.get(), width, height, frame_wait_ms);
      if (sized) SDL_PumpEvents();
    }
    SDL_Surface* surface = !sized || !on_x_ ? nullptr : SDL_GetWindowSurface(window_.get());
    std::optional<Painted> painted;
    std::thread painter;
    if (surface != nullptr) {
      try {
        // The painter touches the surface's memory and this display's own tables, and nothing
        // here touches either until it has ended.
        painter = std::thread([&] { painted = paint(screen, surface, 0, screen.height, true); });
      } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch)
        // No thread to be had: nothing is lost, the first drawing paints it after the showing.
      }
    }
    SDL_ShowWindow(window_.get());
    if (painter.joinable()) painter.join();
    unshown_ = painted.has_value();
  }

  // The window sized to the picture's fit in the room `frame` leaves on the desktop and centred
  // there; where its own area was asked to be.
  ScreenPoint place(Extent mode, const SDL_Rect& desktop, const FrameExtents& frame) {
    const Extent framed = fit_inside_frame(mode, desktop, frame);
    const int width = static_cast<int>(framed.width);
    const int height = static_cast<int>(framed.height);
    int now_width = 0;
    int now_height = 0;
    SDL_GetWindowSize(window_.get(), &now_width, &now_height);
    if (now_width != width || now_height != height) {
      SDL_SetWindowSize(window_.get(), width, height);
      resized_ = true;
      unshown_ = false;
    }
    const ScreenPoint corner = centred_inside_frame(framed, desktop, frame);
    SDL_SetWindowPosition(window_.get(), corner.x, corner.y);
    return corner;
  }

  static bool same_frame(const FrameExtents& a, const FrameExtents& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
  }

  // Takes the window's events: true when one ends the wait; the picture is drawn again when the
  // window was uncovered or resized.
  bool window_says_done(const Screen& screen) {
    const LibraryAllocations theirs;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (ends_wait(event)) return true;
      if (event.type == SDL_WINDOWEVENT && uncovers(event.window.event)) {
        draw(screen, 0, screen.height, true);
      }
    }
    return false;
  }

  // The window events after which what it shows may be gone or the wrong size; moving, focus and
  // the pointer's coming and going leave it as it was.
  static bool uncovers(std::uint8_t event) {
    switch (event) {
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_RESIZED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_MAXIMIZED:
      case SDL_WINDOWEVENT_RESTORED:
        return true;
      default:
        return false;
    }
  }

  bool failed(std::string& why_not) {
    why_not = SDL_GetError();
    return false;
  }

  static bool ends_wait(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return event.type == SDL_KEYDOWN && !modifier_only(event.key.keysym.sym);
  }

  // Rows first_row to end_row - 1 of the screen onto the window's surface, as large as the window
  // holds the picture and centred; with `whole`, the black around it too, and all of it shown.
  // A DAC that changed since the last drawing recolours every row at once.
  void draw(const Screen& screen, std::uint32_t first_row, std::uint32_t end_row, bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr) return;
    const std::optional<Painted> painted = paint(screen, surface, first_row, end_row, whole);
    if (!painted) return;
    if (painted->whole) {
      SDL_UpdateWindowSurface(window_.get());
    } else if (painted->band.w > 0 && painted->band.h > 0) {
      SDL_UpdateWindowSurfaceRects(window_.get(), &painted->band, 1);
    }
  }

  // What paint() left to show: all of the surface, or the band of it that changed.
  struct Painted {
    bool whole;
    SDL_Rect band;
  };

  // Rows first_row to end_row - 1 onto `surface` as draw() shows them, without showing them;
  // nothing when the surface could not be written.
  std::optional<Painted> paint(const Screen& screen, SDL_Surface* surface, std::uint32_t first_row,
                               std::uint32_t end_row, bool whole) {
    const auto colours = argb_colours(screen);
    // A surface made anew (the window was resized) holds nothing of what was drawn before.
    if (colours != drawn_colours_ || surface != drawn_surface_ || surface->w != drawn_width_ ||
        surface->h != drawn_height_) {
      whole = true;
      first_row = 0;
      end_row = screen.height;
    }
    const bool painted = screen.width != 0 && screen.height != 0 &&
                         screen.pixels.size() >= std::size_t{screen.width} * screen.height;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return std::nullopt;
    SDL_Rect picture{0, 0, 0, 0};
    if (painted && surface->w > 0 && surface->h > 0) picture = picture_place(screen, *surface);
    if (whole) fill_around(*surface, picture);
    SDL_Rect band{0, 0, 0, 0};
    if (picture.w > 0 && picture.h > 0) {
      band = draw_rows(screen, colours, *surface, picture, first_row, end_row);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    drawn_colours_ = colours;
    drawn_surface_ = surface;
    drawn_width_ = surface->w;
    drawn_height_ = surface->h;
    return Painted{whole, band};
  }

  // Where the picture goes on the surface: as large as it holds it, centred.
  static SDL_Rect picture_place(const Screen& screen, const SDL_Surface& surface) {
    const Extent fit =
        fit_picture({screen.width, screen.height},
                    {static_cast<std::uint32_t>(surface.w), static_cast<std::uint32_t>(surface.h)});
    const int width = static_cast<int>(fit.width);
    const int height = static_cast<int>(fit.height);
    return {(surface.w - width) / 2, (surface.h - height) / 2, width, height};
  }

  // The black around the picture, or all of the surface when there is no picture; what the
  // picture covers is drawn over anyway.
  static void fill_around(SDL_Surface& surface, const SDL_Rect& picture) {
    const std::uint32_t black = SDL_MapRGB(surface.format, 0, 0, 0);
    if (picture.w <= 0 || picture.h <= 0) {
      SDL_FillRect(&surface, nullptr, black);
      return;
    }
    const int below = picture.y + picture.h;
    const int right = picture.x + picture.w;
    const std::array<SDL_Rect, 4> around{{
        {0, 0, surface.w, picture.y},
        {0, below, surface.w, surface.h - below},
        {0, picture.y, picture.x, picture.h},
        {right, picture.y, surface.w - right, picture.h},
    }};
    for (const SDL_Rect& part : around) {
      if (part.w > 0 && part.h > 0) SDL_FillRect(&surface, &part, black);
    }
  }

  // The rows of the picture that show source rows first_row to end_row - 1, nearest-neighbour;
  // the part of the window they cover.
  SDL_Rect draw_rows(const Screen& screen, const std::array<std::uint32_t, dac_entries>& colours,
                     SDL_Surface& surface, const SDL_Rect& picture, std::uint32_t first_row,
                     std::uint32_t end_row) {
    const auto width = static_cast<std::uint32_t>(picture.w);
    const auto height = static_cast<std::uint32_t>(picture.h);
    const int left = picture.x;
    const int top = picture.y;
    columns_.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      columns_[x] = nearest_source(x, width, screen.width);
    }
    // The surface's own colours, when it has 32 bits a pixel; any other kind is converted a row
    // at a time from 0xAARRGGBB.
    const std::uint32_t format = surface.format->format;
    const bool direct = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
    if (!direct) row_.resize(width);
    std::uint32_t begin = height;
    std::uint32_t end = 0;
    std::uint8_t* previous = nullptr;
    std::uint32_t previous_source = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t source = nearest_source(y, height, screen.height);
      if (source < first_row) continue;
      if (source >= end_row) break;
      begin = std::min(begin, y);
      end = y + 1;
      auto* out = static_cast<std::uint8_t*>(surface.pixels) +
                  static_cast<std::size_t>(surface.pitch) * (static_cast<std::size_t>(top) + y) +
                  static_cast<std::size_t>(left) * surface.format->BytesPerPixel;
      const std::size_t bytes = std::size_t{width} * surface.format->BytesPerPixel;
      // Rows that show the same source row are the same bytes.
      if (previous != nullptr && source == previous_source) {
        std::memcpy(out, previous, bytes);
      } else {
        const std::uint8_t* indices = &screen.pixels[std::size_t{source} * screen.width];
        std::uint32_t* row = direct ? reinterpret_cast<std::uint32_t*>(out) : row_.data();
        for (std::uint32_t x = 0; x < width; ++x) row[x] = colours[indices[columns_[x]]];
        if (!direct) {
          SDL_ConvertPixels(static_cast<int>(width), 1, SDL_PIXELFORMAT_ARGB8888, row_.data(),
                            static_cast<int>(width * 4), format, out, static_cast<int>(bytes));
        }
      }
      previous = out;
      previous_source = source;
    }
    if (end <= begin) return {0, 0, 0, 0};
    return {left, top + static_cast<int>(begin), static_cast<int>(width),
            static_cast<int>(end - begin)};
  }

  std::unique_ptr<SdlVideo> video_;
  bool invisible_ = false;
  bool on_x_ = false;
  bool closed_ = false;   // the person closed the window while the picture was read or painted
  bool resized_ = false;  // sized again to fit inside its frame before it was drawn
  bool unshown_ = false;  // the surface holds the mode set's screen, not yet shown
  // A monitor of 60 Hz where the window system does not say.
  std::chrono::milliseconds refresh_{16};
  CHandle<SDL_Window, SDL_DestroyWindow> window_;
  // The colours the window shows, none yet, and the surface they are on.
  std::array<std::uint32_t, dac_entries> drawn_colours_{};
  const SDL_Surface* drawn_surface_ = nullptr;
  int drawn_width_ = 0;
  int drawn_height_ = 0;
  // The source column under each column of the picture, and a row in 0xAARRGGBB for surfaces of
  // another kind.
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint32_t> row_;
};

}  // namespace

void start_window_video_ahead() {
  if (started_ahead != nullptr) return;
  // Registered before SDL starts, as the window's opening registers it, for a run that ends
  // before the window opens.
  static const bool noted = std::atexit(note_exiting) == 0;
  (void)noted;
  started_ahead = new StartedVideo(start_video(true));
}

std::unique_ptr<platform::Display> open_window_display(const Screen& screen, std::string& why_not) {
  auto display = std::make_unique<WindowDisplay>();
  if (!display->open(screen, why_not)) return nullptr;
  return display;
}

}  // namespace display
