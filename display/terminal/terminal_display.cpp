#include "display/terminal/terminal_display.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "display/pixels.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_encoder.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"
#include "display/terminal/terminal_text.h"
#include "display/terminal/terminfo.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace display {

namespace {

using platform::Screen;

// The frame goes out in pieces of this size, the keyboard looked at between them. A write waits
// until the terminal has taken the piece: over a link of 100 KB/s a piece of 4 KB takes 40 ms, so
// that a key ends a slow picture at once, while a local terminal takes a picture of a megabyte in
// a few hundred writes, which cost next to nothing beside the picture's own bytes.
constexpr std::size_t piece_bytes = 4 * 1024;

// While a picture is painted: ten frames a second are enough to watch it arrive, and leave most
// of a slow link's time to the picture's own bytes.
constexpr std::chrono::milliseconds progress_every{100};

enum class Streamed { whole, key, resized };

bool has_picture(const Screen& screen) {
  return screen.width != 0 && screen.height != 0 &&
         screen.pixels.size() >= std::size_t{screen.width} * screen.height;
}

class TerminalDisplay final : public platform::Display {
 public:
  TerminalDisplay(const Screen& screen, std::unique_ptr<TerminalEncoder> encoder)
      : screen_(screen), encoder_(std::move(encoder)) {
    if (!encoder_->leave_prefix().empty()) terminal_set_leave_prefix(encoder_->leave_prefix());
  }
  ~TerminalDisplay() override { platform::terminal_give_back(); }

  void wait_key(const Screen& screen) override {
    if (!draw(screen)) return;
    if (!platform::terminal_keyboard_taken()) {
      // Not a keyboard: the key is the next byte of the console's input, which holds what is
      // left of the line the mode number came in.
      console_wait_key_text();
      return;
    }
    for (;;) {
      switch (platform::terminal_wait(-1)) {
        case platform::TerminalEvent::key:
          return;
        case platform::TerminalEvent::ended:
          // The keyboard is the terminal the picture is on: its end is the terminal's.
          platform::terminal_lost();
        case platform::TerminalEvent::redraw:
          drawn_ = {};  // the terminal may have cleared the screen (a resize, `fg`)
          if (!draw(screen)) return;
          break;
        case platform::TerminalEvent::timeout:
          break;
      }
    }
  }

  std::chrono::milliseconds progress_interval() const override { return progress_every; }

  // Only the encoder's band of the changed rows goes out, where the picture already is, for as
  // many bands as the protocol keeps; anything else (the terminal resized meanwhile) gets the
  // whole frame.
  void show_progress(const Screen& screen, std::uint32_t first_row,
                     std::uint32_t end_row) override {
    if (key_pressed_) return;
    // A DAC write recolours the whole screen, not only the band.
    const bool whole = bands_ >= encoder_->bands_kept() || dac_changed(screen, shown_dac_);
    std::optional<Frame> band = whole ? std::nullopt : band_frame(screen, first_row, end_row);
    bands_ = band ? bands_ + 1 : 0;
    Streamed result = Streamed::whole;
    if (band) {
      result = stream(*band);
      if (result == Streamed::resized) {
        drawn_ = {};
        result = draw(screen) ? Streamed::whole : Streamed::key;
      }
    } else if (!draw(screen)) {
      result = Streamed::key;
    }
    if (result == Streamed::key) {
      // The key is the one the wait takes; until then the painting is left to go on unwatched.
      drawn_ = {};
      key_pressed_ = true;
      platform::terminal_keep_typeahead("k");
    }
  }

  void console_text(std::string_view text) override {
    type_text(text_, text, terminal_size().cells.height);
    // A key pressed while the text's frame goes out is the key the next wait takes.
    if (!draw(screen_)) platform::terminal_keep_typeahead("k");
  }

  // Draws the screen, again for as long as the terminal is resized meanwhile. False when a key
  // cut the drawing short: the key is taken.
  bool draw(const Screen& screen) {
    for (;;) {
      switch (stream(frame(screen))) {
        case Streamed::whole:
          return true;
        case Streamed::key:
          drawn_ = {};
          return false;
        case Streamed::resized:
          drawn_ = {};
          break;
      }
    }
  }

 private:
  Frame frame(const Screen& screen) {
    const TerminalSize size = terminal_size();
    std::optional<Layout> layout;
    if (has_picture(screen)) layout = encoder_->layout(screen, size);
    const Placement place = layout ? layout->place : Placement{};
    // The same place as the picture already there: the new one covers it cell for cell or pixel
    // for pixel, so the screen goes from one picture straight to the next, with no blank between.
    const bool over = drawn_ && *drawn_ == place;
    const WholePicture drawn = encoder_->whole(screen, layout, over);
    Frame frame;
    if (!over) frame.bytes += encoder_->clear(size.cells);
    frame.bytes += move_to(place.row, place.column);
    frame.image_begin = frame.bytes.size();
    frame.bytes += drawn.picture;
    frame.image_end = frame.bytes.size();
    frame.bytes += reset_attributes;
    frame.bytes += drawn.after;
    encoder_->text(screen, place, text_, frame.bytes);
    drawn_ = place;
    shown_dac_ = screen.dac;
    return frame;
  }

  // Writes the frame in pieces, looking at the keyboard between them; a frame cut short gets the
  // bytes that close the picture's sequence, so that the terminal takes no later byte as part of
  // the picture.
  Streamed stream(const Frame& frame) {
    const std::string_view bytes = frame.bytes;
    const bool watch = platform::terminal_keyboard_taken();
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t length = std::min(piece_bytes, bytes.size() - at);
      platform::terminal_write(bytes.substr(at, length));
      at += length;
      if (!watch || at == bytes.size()) break;
      const platform::TerminalEvent event = platform::terminal_wait(0);
      if (event == platform::TerminalEvent::ended) platform::terminal_lost();
      if (event != platform::TerminalEvent::key && event != platform::TerminalEvent::redraw) {
        continue;
      }
      if (at > frame.image_begin && at < frame.image_end) {
        platform::terminal_write(encoder_->interrupted_close());
      }
      platform::terminal_write(reset_attributes);
      return event == platform::TerminalEvent::key ? Streamed::key : Streamed::resized;
    }
    return Streamed::whole;
  }

  // Only where the last whole frame put the picture: anything else (the terminal resized
  // meanwhile) gets a whole frame.
  std::optional<Frame> band_frame(const Screen& screen, std::uint32_t first_row,
                                  std::uint32_t end_row) {
    if (!drawn_ || !has_picture(screen)) return std::nullopt;
    const Layout layout = encoder_->layout(screen, terminal_size());
    if (layout.place != *drawn_) return std::nullopt;
    std::optional<Frame> frame = encoder_->band(screen, layout, first_row, end_row);
    if (frame) encoder_->text(screen, layout.place, text_, frame->bytes);
    return frame;
  }

  const Screen& screen_;
  std::unique_ptr<TerminalEncoder> encoder_;  // the protocol's, chosen once when it was detected
  TextPage text_;
  std::optional<Placement> drawn_;  // where the last whole frame put the picture
  bool key_pressed_ = false;        // while painting: no more progress frames
  unsigned bands_ = 0;              // bands drawn since progress last went out whole
  std::array<platform::DacEntry, platform::dac_entries> shown_dac_{};  // of the last whole frame
  // Destroyed after the destructor has given the screen back: kept messages go out then, the
  // console text first into what standard error keeps, and with it.
  HeldStandardError held_error_;
  HeldConsoleText held_text_{held_error_};
};

}  // namespace

std::unique_ptr<platform::Display> open_terminal_display(const Screen& screen,
                                                         std::string& why_not) {
  if (!isatty(STDOUT_FILENO)) return nullptr;
  const TerminalDescription description = describe_terminal();
  why_not = terminal_unusable(std::getenv("TERM"), description);
  if (!why_not.empty()) return nullptr;
  // Read before the screen is taken: a bad value is refused with a line the person must see.
  PixelModeClues clues;
  clues.setting = terminal_setting();
  clues.inside_multiplexer = inside_multiplexer();
  clues.without_colour = !has_colour(description);
  if (!pixel_mode_named(clues.setting) && !clues.inside_multiplexer && !clues.without_colour) {
    clues.from_environment = pixel_mode_from_environment();
  }
  if (!terminal_take_screen(true, description, why_not)) return nullptr;

  QueryReply reply;
  // Asked only when both ends are terminals: the answer comes back on the keyboard.
  if (pixel_mode_needs_query(clues) && platform::terminal_keyboard_taken()) {
    reply = query_terminal(query_timeout_ms);
    clues.reply = &reply;
  }
  // The one place the protocol is known: from here on the display draws through its encoder.
  auto display = std::make_unique<TerminalDisplay>(
      screen, make_encoder(choose_pixel_mode(clues), clues.reply));
  // The mode set clears the screen: the person sees it go black at once, not at the key wait. A
  // key meanwhile is the key the wait takes.
  if (!display->draw(screen)) platform::terminal_keep_typeahead("k");
  return display;
}

}  // namespace display
