#include "display/window/wayland_seat.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "display/c_handle.h"

namespace display {

namespace {

struct Seen {
  bool seat = false;
  bool done = false;
};

void note_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) static_cast<Seen*>(data)->seat = true;
}

void note_global_gone(void*, wl_registry*, std::uint32_t) {}

void note_done(void* data, wl_callback*, std::uint32_t) {
  static_cast<Seen*>(data)->done = true;
}

constexpr wl_registry_listener registry_listener{note_global, note_global_gone};
constexpr wl_callback_listener callback_listener{note_done};

// wl_display_roundtrip, with a deadline: it would wait for ever on a compositor that is stuck.
bool read_until_done(wl_display* display, const Seen& seen, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!seen.done) {
    if (wl_display_dispatch_pending(display) < 0) return false;
    if (seen.done) break;
    if (wl_display_prepare_read(display) != 0) continue;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    // Rounded up: a compositor is given at least all of its time.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled <= 0) {
      wl_display_cancel_read(display);
      if (polled < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(display) < 0) return false;
  }
  return true;
}

}  // namespace

WaylandSeat wayland_seat(const std::string& name, std::chrono::milliseconds wait) {
  const CHandle<wl_display, wl_display_disconnect> display(wl_display_connect(name.c_str()));
  if (!display) return WaylandSeat::unreachable;
  Seen seen;
  // Released before the connection, which owns their ids.
  const CHandle<wl_registry, wl_registry_destroy> registry(wl_display_get_registry(display.get()));
  const CHandle<wl_callback, wl_callback_destroy> synced(wl_display_sync(display.get()));
  if (!registry || !synced) return WaylandSeat::unreachable;
  wl_registry_add_listener(registry.get(), &registry_listener, &seen);
  wl_callback_add_listener(synced.get(), &callback_listener, &seen);
  // The compositor sends every global it has before it answers the sync that follows the
  // registry's request.
  if (!read_until_done(display.get(), seen, wait)) return WaylandSeat::unreachable;
  return seen.seat ? WaylandSeat::offered : WaylandSeat::none;
}

}  // namespace display
