#include "display/window/frame_probe.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace display {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> owned(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

// A property's 32-bit values, up to `count`; none when it is absent, of another type, or the
// window is gone (an error in the reply, which XCB hands back rather than to a handler).
std::vector<std::uint32_t> property_values(xcb_connection_t* c, xcb_window_t window,
                                           xcb_atom_t property, xcb_atom_t type,
                                           std::uint32_t count) {
  const auto reply = owned(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr));
  std::vector<std::uint32_t> values;
  if (!reply || reply->type != type || reply->format != 32) return values;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get()) / 4;
  values.assign(data, data + length);
  return values;
}

enum Name : std::size_t { wm_check, supported, frame_extents, request_frame_extents, names };

}  // namespace

FrameProbeConnection FrameProbeConnection::connect() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    connection = nullptr;
  }
  return FrameProbeConnection(connection, screen);
}

FrameProbeConnection::~FrameProbeConnection() {
  if (connection_ != nullptr) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

FrameProbeConnection::FrameProbeConnection(FrameProbeConnection&& other) noexcept
    : connection_(other.connection_), screen_(other.screen_) {
  other.connection_ = nullptr;
}

std::optional<FrameProbe> FrameProbeConnection::probe(int timeout_ms) {
  if (connection_ == nullptr) return std::nullopt;
  const Connection c(static_cast<xcb_connection_t*>(connection_));
  connection_ = nullptr;
  const int screen_number = screen_;
  if (xcb_connection_has_error(c.get()) != 0) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  const xcb_screen_t& screen = *screens.data;

  // All the names asked at once: one round trip.
  constexpr std::array<const char*, names> spelled{"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                                   "_NET_FRAME_EXTENTS",
                                                   "_NET_REQUEST_FRAME_EXTENTS"};
  std::array<xcb_intern_atom_cookie_t, names> asked{};
  for (std::size_t i = 0; i < names; ++i) {
    asked[i] = xcb_intern_atom(c.get(), 0, static_cast<std::uint16_t>(std::strlen(spelled[i])),
                               spelled[i]);
  }
  std::array<xcb_atom_t, names> atom{};
  for (std::size_t i = 0; i < names; ++i) {
    const auto reply = owned(xcb_intern_atom_reply(c.get(), asked[i], nullptr));
    if (!reply) return std::nullopt;
    atom[i] = reply->atom;
  }

  FrameProbe probe;
  // A window manager runs: the window it names on the root window names itself too (a name left
  // behind by one that has gone is not enough).
  const auto named = property_values(c.get(), screen.root, atom[wm_check], XCB_ATOM_WINDOW, 1);
  if (named.size() != 1) return probe;
  const auto itself = property_values(c.get(), named[0], atom[wm_check], XCB_ATOM_WINDOW, 1);
  if (itself.size() != 1 || itself[0] != named[0]) return probe;
  for (const std::uint32_t said :
       property_values(c.get(), screen.root, atom[supported], XCB_ATOM_ATOM, 4096)) {
    if (said == atom[frame_extents]) probe.support.tells_frames = true;
    if (said == atom[request_frame_extents]) probe.support.tells_before_map = true;
  }
  probe.support.tells_before_map = probe.support.tells_before_map && probe.support.tells_frames;
  if (!probe.support.tells_before_map) return probe;

  // A plain top-level window, as SDL makes the program's: never shown.
  const xcb_window_t window = xcb_generate_id(c.get());
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, screen.root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_EVENT_MASK, &events);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom[request_frame_extents];
  xcb_send_event(c.get(), 0, screen.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c.get());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool said = false;
  while (!said && xcb_connection_has_error(c.get()) == 0) {
    while (const auto event = owned(xcb_poll_for_event(c.get()))) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (change->window == window && change->atom == atom[frame_extents]) said = true;
    }
    if (said) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd connection{xcb_get_file_descriptor(c.get()), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(left.count()) + 1);
  }
  if (said) {
    const auto sides = property_values(c.get(), window, atom[frame_extents], XCB_ATOM_CARDINAL, 4);
    if (sides.size() == 4) {
      probe.frame = FrameExtents{static_cast<int>(sides[0]), static_cast<int>(sides[1]),
                                 static_cast<int>(sides[2]), static_cast<int>(sides[3])};
    }
  }
  xcb_destroy_window(c.get(), window);
  xcb_flush(c.get());
  return probe;
}

}  // namespace display
