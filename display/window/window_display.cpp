#include "display/window/window_display.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "display/c_handle.h"
#include "display/displays.h"
#include "display/fit.h"
#include "display/pixels.h"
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
  LibraryAllocations() {
    __lsan_disable();
  }
  ~LibraryAllocations() {
    __lsan_enable();
  }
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
  // offscreen and dummy drivers are only ever started when SDL_VIDEODRIVER names them.
  bool start(std::string& why_not) {
    // Ctrl-C on the terminal ends the program as anywhere else; SDL would turn it into a quit
    // event that nobody reads while the picture paints.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    tried_ = true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && *asked != '\0') {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why_not = SDL_GetError();
        return false;
      }
      return true;
    }
    // Only the window systems the environment names are tried. Left to itself SDL would try
    // them all, and a Wayland client library complains on standard error where there is none,
    // before SDL settles on its invisible offscreen driver.
    std::array<const char*, 2> candidates{};
    std::size_t count = 0;
    if (const char* x = std::getenv("DISPLAY"); x != nullptr && *x != '\0') {
      candidates[count++] = "x11";
    }
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w != nullptr && *w != '\0') {
      candidates[count++] = "wayland";
    }
    // A window system that is named but does not answer (a stale DISPLAY after ssh) is no
    // window system either.
    for (std::size_t i = 0; i < count; ++i) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, candidates[i]);
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    }
    return false;
  }

 private:
  bool tried_ = false;
};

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

class WindowDisplay final : public platform::Display {
 public:
  WindowDisplay() = default;
  ~WindowDisplay() override {
    platform::terminal_give_back();
    const LibraryAllocations theirs;
    if (exiting) {
      (void)texture_.release();
      (void)renderer_.release();
      (void)window_.release();
      return;
    }
    texture_.reset();
    renderer_.reset();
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
    show(screen);
    return true;
  }

  void show(const Screen& screen) {
    const LibraryAllocations theirs;
    if (screen.width != 0 && screen.height != 0 &&
        screen.pixels.size() >= std::size_t{screen.width} * screen.height) {
      upload(screen, 0, screen.height);
    }
    present(screen);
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
    if (screen.pixels.size() >= std::size_t{screen.width} * screen.height &&
        end_row <= screen.height && first_row < end_row) {
      upload(screen, first_row, end_row);
    }
    present(screen);
    // Keys and the window's closing stay queued for the key wait.
    SDL_PumpEvents();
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
  bool create(const Screen& screen, std::string& why_not) {
    const LibraryAllocations theirs;
    if (!video_.start(why_not)) return false;
    SDL_Rect desktop{};
    if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) {
      SDL_DisplayMode mode{};
      if (SDL_GetDesktopDisplayMode(0, &mode) == 0) desktop = {0, 0, mode.w, mode.h};
    }
    if (desktop.w <= 0 || desktop.h <= 0) {
      desktop = {0, 0, static_cast<int>(screen.width), static_cast<int>(screen.height)};
    }
    const Extent mode{screen.width, screen.height};
    const Extent fit = fit_picture(
        mode, {static_cast<std::uint32_t>(desktop.w), static_cast<std::uint32_t>(desktop.h)});
    std::string title = "LORIMEX";
    if (!file_name().empty()) title += " - " + std::string(file_name());
    // Made hidden and shown once its size is known, so that the window manager never places a
    // window that is about to change.
    window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(fit.width), static_cast<int>(fit.height),
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (!window_) return failed(why_not);
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_) return failed(why_not);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, screen.width, screen.height));
    if (!texture_) return failed(why_not);
    SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
    // Shown only now: a renderer may make the window anew (for OpenGL), and a window made anew
    // is placed anew.
    SDL_ShowWindow(window_.get());
    fit_inside_frame(mode, desktop, fit);
    const std::string_view driver = SDL_GetCurrentVideoDriver();
    // SDL's offscreen and dummy drivers make windows that no one can see (asked for by name in
    // SDL_VIDEODRIVER, for tests): no person looks, so no person's keyboard is waited for.
    invisible_ = driver == "offscreen" || driver == "dummy";
    SDL_DisplayMode shown{};
    if (SDL_GetWindowDisplayMode(window_.get(), &shown) == 0 && shown.refresh_rate > 0) {
      refresh_ = std::chrono::milliseconds(std::max(1, 1000 / shown.refresh_rate));
    }
    if (driver == "x11") end_at_once_on_lost_x_connection();
    return true;
  }

  // The window manager's frame is known only once the window is shown. The whole window, frame
  // and all, must be on the desktop: the picture is fitted again to what the frame leaves, and
  // the window centred with its frame.
  void fit_inside_frame(Extent mode, const SDL_Rect& desktop, Extent fit) {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    // The frame's size comes in a property the window manager sets when it takes the window; it
    // may come a moment after the window is mapped. Without a window manager there is none.
    for (int tries = 0; tries < 5; ++tries) {
      SDL_PumpEvents();
      if (SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right) == 0 &&
          top + left + bottom + right > 0) {
        break;
      }
      top = left = bottom = right = 0;
      SDL_Delay(10);
    }
    if (top + left + bottom + right == 0) return;
    const int room_width = std::max(desktop.w - left - right, 1);
    const int room_height = std::max(desktop.h - top - bottom, 1);
    const Extent framed = fit_picture(
        mode, {static_cast<std::uint32_t>(room_width), static_cast<std::uint32_t>(room_height)});
    if (framed != fit) {
      fit = framed;
      SDL_SetWindowSize(window_.get(), static_cast<int>(fit.width), static_cast<int>(fit.height));
    }
    const int width = static_cast<int>(fit.width);
    const int height = static_cast<int>(fit.height);
    const int x = desktop.x + left + (room_width - width) / 2;
    const int y = desktop.y + top + (room_height - height) / 2;
    SDL_SetWindowPosition(window_.get(), x, y);
    // Window managers differ on whether the place asked for is the window's or its frame's
    // corner (openbox takes it for the frame's, as SDL 2.26 passes it on); where the window
    // landed tells, and it is moved once more by the difference.
    std::optional<ScreenPoint> landed;
    for (int tries = 0; tries < 10; ++tries) {
      SDL_Delay(10);
      SDL_PumpEvents();
      landed = x11_window_origin(window_.get());
      if (!landed || landed->x != x || landed->y != y) break;
    }
    if (landed && (landed->x != x || landed->y != y)) {
      SDL_SetWindowPosition(window_.get(), 2 * x - landed->x, 2 * y - landed->y);
    }
    SDL_PumpEvents();
  }

  // Takes the window's events: true when one ends the wait; the picture is drawn again when the
  // window was uncovered or resized.
  bool window_says_done(const Screen& screen) {
    const LibraryAllocations theirs;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (ends_wait(event)) return true;
      if (event.type == SDL_WINDOWEVENT) present(screen);
    }
    return false;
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

  // Rows first_row to end_row - 1 of the screen into the texture.
  void upload(const Screen& screen, std::uint32_t first_row, std::uint32_t end_row) {
    if (dac_changed(screen, shown_dac_)) {
      first_row = 0;
      end_row = screen.height;
    }
    void* memory = nullptr;
    int pitch = 0;
    const SDL_Rect band{0, static_cast<int>(first_row), static_cast<int>(screen.width),
                        static_cast<int>(end_row - first_row)};
    if (SDL_LockTexture(texture_.get(), &band, &memory, &pitch) != 0) return;
    const auto colours = argb_colours(screen);
    for (std::uint32_t y = first_row; y < end_row; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(
          static_cast<std::uint8_t*>(memory) + static_cast<std::size_t>(pitch) * (y - first_row));
      const std::uint8_t* indices = &screen.pixels[std::size_t{y} * screen.width];
      for (std::uint32_t x = 0; x < screen.width; ++x) row[x] = colours[indices[x]];
    }
    SDL_UnlockTexture(texture_.get());
  }

  // The picture as large as the window holds it, centred on black.
  void present(const Screen& screen) {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    if (width > 0 && height > 0) {
      const Extent fit =
          fit_picture({screen.width, screen.height},
                      {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
      const SDL_Rect target{(width - static_cast<int>(fit.width)) / 2,
                            (height - static_cast<int>(fit.height)) / 2,
                            static_cast<int>(fit.width), static_cast<int>(fit.height)};
      SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &target);
    }
    SDL_RenderPresent(renderer_.get());
  }

  SdlVideo video_;
  bool invisible_ = false;
  // A monitor of 60 Hz where the window system does not say.
  std::chrono::milliseconds refresh_{16};
  CHandle<SDL_Window, SDL_DestroyWindow> window_;
  CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer_;
  CHandle<SDL_Texture, SDL_DestroyTexture> texture_;
  std::array<DacEntry, dac_entries> shown_dac_{};  // the DAC of the texture's colours
};

}  // namespace

std::unique_ptr<platform::Display> open_window_display(const Screen& screen, std::string& why_not) {
  auto display = std::make_unique<WindowDisplay>();
  if (!display->open(screen, why_not)) return nullptr;
  return display;
}

}  // namespace display
