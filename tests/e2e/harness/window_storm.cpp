// Storms a window as a restless person's desktop does, from one X client, faster than a tool run
// once per step could:
//
//   lorimex_window_storm resize WINDOW_ID COUNT SECONDS WIDTH HEIGHT
//       the window resized COUNT times, evenly over SECONDS, to sizes that go up and down over
//       the whole desktop, the last one WIDTH x HEIGHT (as a window manager is asked to, by a
//       configure request)
//   lorimex_window_storm cover WINDOW_ID COUNT
//       another window mapped over it, on top of everything, and unmapped again, COUNT times;
//       the first time, the server is asked whether the window is covered indeed
//   lorimex_window_storm hide WINDOW_ID COUNT
//       the window itself unmapped and mapped again, COUNT times, as a window manager does to
//       iconify it and bring it back
//   lorimex_window_storm keys WINDOW_ID COUNT SECONDS
//       COUNT presses and releases of the x key sent to the window, evenly over SECONDS, in
//       bursts of 40 keys
//
// Exit status: 0 done, 1 a bad window (or one that the other did not cover), 2 a bad command
// line or no X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

bool window_failed = false;
extern "C" int note_error(Display*, XErrorEvent*) {
  window_failed = true;
  return 0;
}

bool number(const char* text, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 0);
  return end != text && *end == '\0';
}

void resize_storm(Display* x, Window window, unsigned long count, double seconds, int width,
                  int height) {
  const Screen* screen = DefaultScreenOfDisplay(x);
  // Sizes from a small window to most of the desktop, in steps that are not a divisor of the
  // range, so that no two in a row are the same and every size class comes up.
  const int least_width = 160;
  const int least_height = 120;
  const int span_width = WidthOfScreen(screen) * 4 / 5 - least_width;
  const int span_height = HeightOfScreen(screen) * 4 / 5 - least_height;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long i = 1; i <= count; ++i) {
    int w = width;
    int h = height;
    if (i < count) {
      w = least_width + static_cast<int>((i * 397) % static_cast<unsigned long>(span_width));
      h = least_height + static_cast<int>((i * 251) % static_cast<unsigned long>(span_height));
    }
    XResizeWindow(x, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(x);
    std::this_thread::sleep_until(start +
                                  std::chrono::duration<double>(seconds * static_cast<double>(i) /
                                                                static_cast<double>(count)));
  }
  XSync(x, False);
}

// Whether the screen is white at a point, as the server shows it.
bool shows_white(Display* x, int left, int top) {
  XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool white = XGetPixel(image, 0, 0) == WhitePixel(x, DefaultScreen(x));
  XDestroyImage(image);
  return white;
}

void hide_storm(Display* x, Window window, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    XUnmapWindow(x, window);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    XMapWindow(x, window);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void cover_storm(Display* x, Window window, unsigned long count) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x, window, &attributes)) return;
  int left = 0;
  int top = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
  // Override-redirect: no window manager places, frames or refuses it; it lands exactly over the
  // window, in a colour the picture's black and the photograph are told from.
  XSetWindowAttributes cover{};
  cover.override_redirect = True;
  cover.background_pixel = WhitePixel(x, DefaultScreen(x));
  const Window over =
      XCreateWindow(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(attributes.width),
                    static_cast<unsigned>(attributes.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
  for (unsigned long i = 0; i < count; ++i) {
    XMapRaised(x, over);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (i == 0 && !shows_white(x, left + attributes.width / 2, top + attributes.height / 2)) {
      std::fputs("the window was not covered\n", stderr);
      window_failed = true;
    }
    XUnmapWindow(x, over);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  XDestroyWindow(x, over);
  XSync(x, False);
}

void key_storm(Display* x, Window window, unsigned long count, double seconds) {
  XKeyEvent key{};
  key.display = x;
  key.window = window;
  key.root = DefaultRootWindow(x);
  key.subwindow = None;
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(x, XK_x);
  constexpr unsigned long burst = 40;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long i = 1; i <= count; ++i) {
    key.type = KeyPress;
    XSendEvent(x, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.type = KeyRelease;
    XSendEvent(x, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    if (i % burst == 0 || i == count) {
      XFlush(x);
      std::this_thread::sleep_until(start +
                                    std::chrono::duration<double>(seconds * static_cast<double>(i) /
                                                                  static_cast<double>(count)));
    }
  }
  XSync(x, False);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long window = 0;
  unsigned long count = 0;
  if (argc < 4 || !number(argv[2], window) || window == 0 || !number(argv[3], count)) {
    std::fputs("usage: lorimex_window_storm resize|cover|hide|keys WINDOW_ID COUNT ...\n", stderr);
    return 2;
  }
  const std::string_view what = argv[1];
  unsigned long width = 0;
  unsigned long height = 0;
  double seconds = 0;
  if (what == "resize") {
    if (argc != 7 || !number(argv[5], width) || !number(argv[6], height)) {
      std::fputs("usage: lorimex_window_storm resize WINDOW_ID COUNT SECONDS WIDTH HEIGHT\n",
                 stderr);
      return 2;
    }
    seconds = std::atof(argv[4]);
  } else if (what == "keys") {
    if (argc != 5) {
      std::fputs("usage: lorimex_window_storm keys WINDOW_ID COUNT SECONDS\n", stderr);
      return 2;
    }
    seconds = std::atof(argv[4]);
  } else if ((what != "cover" && what != "hide") || argc != 4) {
    std::fputs("usage: lorimex_window_storm resize|cover|hide|keys WINDOW_ID COUNT ...\n", stderr);
    return 2;
  }
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fputs("cannot open the X display\n", stderr);
    return 2;
  }
  XSetErrorHandler(note_error);
  if (what == "resize") {
    resize_storm(x, window, count, seconds, static_cast<int>(width), static_cast<int>(height));
  } else if (what == "cover") {
    cover_storm(x, window, count);
  } else if (what == "hide") {
    hide_storm(x, window, count);
  } else {
    key_storm(x, window, count, seconds);
  }
  XCloseDisplay(x);
  if (window_failed) {
    std::fprintf(stderr, "the window %#lx went away or was refused\n", window);
    return 1;
  }
  return 0;
}
