// What the window asks a Wayland compositor before SDL may start there: a compositor of the test's
// own (libwayland-server, on a socket in a scratch directory) with or without a wl_seat among its
// globals, a socket that takes the connection and never answers, and a name where nothing
// listens.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "display/window/wayland_seat.h"
#include "support/scratch_dir.h"

namespace {

using display::WaylandSeat;
using std::chrono::milliseconds;

// A socket listening at `path`, or -1.
int listening_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void bind_nothing(wl_client*, void*, std::uint32_t, std::uint32_t) {}

// A compositor with the globals asked for, answering on its own thread for as long as it lives.
class Compositor {
 public:
  Compositor(const std::string& path, bool seat) : display_(wl_display_create()) {
    // Another global first, as every compositor has: the seat must be told from the rest.
    wl_global_create(display_, &wl_output_interface, 1, nullptr, bind_nothing);
    if (seat) wl_global_create(display_, &wl_seat_interface, 1, nullptr, bind_nothing);
    const int fd = listening_socket(path);
    listening_ = fd >= 0 && wl_display_add_socket_fd(display_, fd) == 0;
    if (!listening_ && fd >= 0) close(fd);
    thread_ = std::thread([this] {
      while (!stop_) {
        wl_event_loop_dispatch(wl_display_get_event_loop(display_), 10);
        wl_display_flush_clients(display_);
      }
    });
  }
  ~Compositor() {
    stop_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool listening() const { return listening_; }

 private:
  wl_display* display_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WaylandSeat, AnsweringCompositorsSayWhetherTheyOfferASeat) {
  const ScratchDir dir("lorimex-wayland-seat");
  for (const bool seat : {true, false}) {
    const std::string path = (dir.path() / (seat ? "with-seat" : "without-seat")).string();
    const Compositor compositor(path, seat);
    ASSERT_TRUE(compositor.listening()) << path;
    EXPECT_EQ(display::wayland_seat(path, milliseconds(5000)),
              seat ? WaylandSeat::offered : WaylandSeat::none)
        << path;
  }
}

TEST(WaylandSeat, NothingListeningIsUnreachable) {
  const ScratchDir dir("lorimex-wayland-seat");
  EXPECT_EQ(display::wayland_seat((dir.path() / "nobody-here").string(), milliseconds(5000)),
            WaylandSeat::unreachable);
}

// A compositor that is stuck takes the connection and never answers: the question is given up
// within its time, where a plain round trip would wait for ever.
TEST(WaylandSeat, ACompositorThatNeverAnswersIsGivenUpOnInTime) {
  const ScratchDir dir("lorimex-wayland-seat");
  const std::string path = (dir.path() / "stuck").string();
  const int fd = listening_socket(path);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(display::wayland_seat(path, milliseconds(200)), WaylandSeat::unreachable);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(3000));
  close(fd);
}

}  // namespace
