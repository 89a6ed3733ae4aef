#include "display/terminal/terminal_display.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "display/fit.h"
#include "display/pixels.h"
#include "display/terminal/sixel.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_images.h"
#include "display/terminal/terminal_query.h"
#include "display/terminal/terminal_symbols.h"
#include "display/terminal/terminal_text.h"
#include "platform/console.h"
#include "platform/snapshot.h"
#include "platform/terminal.h"

namespace display {

namespace {

// Long enough for a terminal across a network; short enough that a terminal which ignores the
// question does not make the mode switch feel slow.
constexpr int query_timeout_ms = 250;

// The frame goes out in pieces of this size, the keyboard looked at between them. A write waits
// until the terminal has taken the piece: over a link of 100 KB/s a piece of 4 KB takes 40 ms, so
// that a key ends a slow picture at once, while a local terminal takes a picture of a megabyte in
// a few hundred writes, which cost next to nothing beside the picture's own bytes.
constexpr std::size_t piece_bytes = 4 * 1024;

// While a picture is painted: ten frames a second are enough to watch it arrive, and leave most
// of a slow link's time to the picture's own bytes.
constexpr std::chrono::milliseconds progress_every{100};
// Bands drawn as kitty images of their own before they are made one whole image again.
constexpr unsigned kitty_bands_kept = 64;

// When the terminal does not tell its cell size: a cell is about twice as high as wide, and a
// 10 x 20 pixel cell is a common font size for images drawn in pixels.
constexpr Extent assumed_cell_shape{1, 2};
constexpr Extent assumed_cell_pixels{10, 20};

// The screen cleared to black, the monitor's colour around and before a picture, so that a
// picture does not come after a flash of the terminal's own background.
constexpr std::string_view clear_to_black = "\x1b[0;40m\x1b[H\x1b[2J\x1b[0m";
constexpr std::string_view clear_to_default = "\x1b[0m\x1b[H\x1b[2J";

std::string move_to(std::uint32_t row, std::uint32_t column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::uint32_t cells_for(std::uint32_t pixels, std::uint32_t cell) {
  return (pixels + cell - 1) / cell;
}

// The pixels of one cell, where the terminal says its size in pixels; else 0 x 0.
Extent told_cell_pixels(const TerminalSize& size) {
  const Extent cell{size.pixels.width / size.cells.width, size.pixels.height / size.cells.height};
  if (cell.width == 0 || cell.height == 0) return {};
  return cell;
}

Extent cell_shape(const TerminalSize& size) {
  const Extent told = told_cell_pixels(size);
  return told.width != 0 ? told : assumed_cell_shape;
}

// Where the picture goes: its top-left cell, and its size in cells.
struct Placement {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  Extent cells;
  friend bool operator==(const Placement&, const Placement&) = default;
};

Placement centred(Extent used, Extent cells) {
  used.width = std::min(used.width, cells.width);
  used.height = std::min(used.height, cells.height);
  return {(cells.height - used.height) / 2, (cells.width - used.width) / 2, used};
}

// One frame: the bytes, and where in them the picture's own sequence lies, so that a frame cut
// short by a key can close that sequence and leave the terminal clean.
struct Frame {
  std::string bytes;
  std::size_t image_begin = 0;
  std::size_t image_end = 0;
};

enum class Streamed { whole, key, resized };

// Where a picture drawn in pixels goes, and its size in pixels and in the terminal's cells.
struct PixelLayout {
  Placement place;
  Extent picture;
  Extent cell;
};

// The cell rows, of `cells` rows in all, that show some of the screen rows first..end-1 of a
// screen `height` rows high, with a row more each side for a scaler that looks at neighbours.
std::pair<std::uint32_t, std::uint32_t> cell_band(std::uint32_t first, std::uint32_t end,
                                                  std::uint32_t height, std::uint32_t cells) {
  const std::uint64_t top = std::uint64_t{first} * cells / height;
  const std::uint64_t bottom = (std::uint64_t{end} * cells + height - 1) / height;
  return {static_cast<std::uint32_t>(top == 0 ? 0 : top - 1),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(bottom + 1, cells))};
}

class TerminalDisplay final : public platform::Display {
 public:
  TerminalDisplay(const Screen& screen, PixelMode mode, TermInfo info, Extent sixel_limit)
      : screen_(screen), mode_(mode), info_(std::move(info)), sixel_limit_(sixel_limit) {
    if (mode_ == PixelMode::kitty) terminal_set_leave_prefix(kitty_delete_images);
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
        case platform::TerminalEvent::ended:
          return;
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

  // Only the cell rows that show the changed rows go out, where the picture already is: a sixel
  // image or a PNG of that band at the band's first cell, or those rows of symbols. Anything else
  // (the terminal resized meanwhile) gets the whole frame.
  void show_progress(const Screen& screen, std::uint32_t first_row,
                     std::uint32_t end_row) override {
    if (key_pressed_) return;
    // kitty keeps every image it is sent, and drops the oldest beyond its quota: a slow picture's
    // bands are made one whole image again now and then, before that could take one of them.
    const bool too_many_images = mode_ == PixelMode::kitty && bands_ >= kitty_bands_kept;
    std::optional<Frame> band =
        too_many_images ? std::nullopt : band_frame(screen, first_row, end_row);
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
    Frame frame;
    const bool has_picture = screen.width != 0 && screen.height != 0 &&
                             screen.pixels.size() >= std::size_t{screen.width} * screen.height;
    Placement place;
    Extent picture_size;
    if (has_picture && mode_ == PixelMode::symbols) {
      place = symbols_place(screen, size);
    } else if (has_picture) {
      const PixelLayout layout = pixel_layout(screen, size);
      place = layout.place;
      picture_size = layout.picture;
    }
    // The same place as the picture already there: the new one covers it cell for cell or pixel
    // for pixel, so the screen goes from one picture straight to the next, with no blank between.
    // kitty keeps its images apart from the text: the new one goes in the other layer, and the old
    // layer is deleted once the new one is there.
    const bool over = drawn_ && *drawn_ == place;
    const unsigned old_layer = kitty_layer_;
    if (mode_ == PixelMode::kitty) kitty_layer_ = over ? 1 - old_layer : 0;
    std::string picture;
    if (has_picture && mode_ == PixelMode::symbols) {
      draw_symbols(screen, place, picture);
    } else if (has_picture) {
      draw_pixels(screen, picture_size, picture);
    }
    if (!over) {
      if (mode_ == PixelMode::kitty) frame.bytes += kitty_delete_images;
      frame.bytes += mode_ == PixelMode::symbols ? clear_to_default : clear_to_black;
    }
    frame.bytes += move_to(place.row, place.column);
    frame.image_begin = frame.bytes.size();
    frame.bytes += picture;
    frame.image_end = frame.bytes.size();
    frame.bytes += "\x1b[0m";
    if (over && mode_ == PixelMode::kitty) frame.bytes += kitty_delete_layer(old_layer);
    draw_text(screen, place, frame.bytes);
    drawn_ = place;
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
      if (event != platform::TerminalEvent::key && event != platform::TerminalEvent::redraw) {
        continue;
      }
      if (at > frame.image_begin && at < frame.image_end) platform::terminal_write(image_closing());
      platform::terminal_write("\x1b[0m");
      return event == platform::TerminalEvent::key ? Streamed::key : Streamed::resized;
    }
    return Streamed::whole;
  }

  // What ends a picture's sequence cut off anywhere.
  std::string_view image_closing() const {
    switch (mode_) {
      case PixelMode::sixels:
        // The string terminator: the sixels so far are shown, the rest never comes.
        return "\x1b\\";
      case PixelMode::kitty:
        // The chunk cut off ends (a terminator between chunks is ignored), an empty last chunk
        // ends the transfer, and whatever was shown of it goes.
        return "\x1b\\\x1b_Gm=0;\x1b\\\x1b_Ga=d,q=2\x1b\\";
      case PixelMode::iterm2:
        return "\a";
      case PixelMode::symbols:
        break;
    }
    return {};
  }

  std::optional<Frame> band_frame(const Screen& screen, std::uint32_t first_row,
                                  std::uint32_t end_row) {
    if (!drawn_ || screen.width == 0 || screen.height == 0 ||
        screen.pixels.size() < std::size_t{screen.width} * screen.height) {
      return std::nullopt;
    }
    const TerminalSize size = terminal_size();
    Frame frame;
    Placement place;
    if (mode_ == PixelMode::symbols) {
      place = symbols_place(screen, size);
      if (place != *drawn_) return std::nullopt;
      const auto [top, bottom] = cell_band(first_row, end_row, screen.height, place.cells.height);
      const std::string printed = symbol_rows(
          screen, place.cells, symbol_colours(info_.get(), std::getenv("COLORTERM")), info_.get());
      std::string_view rows(printed);
      for (std::uint32_t row = 0; !rows.empty() && row < bottom; ++row) {
        const std::size_t end = rows.find('\n');
        if (row >= top) {
          frame.bytes += move_to(place.row + row, place.column);
          frame.bytes += rows.substr(0, end);
          frame.bytes += "\x1b[0m";
        }
        if (end == std::string_view::npos) break;
        rows.remove_prefix(end + 1);
      }
    } else {
      const PixelLayout layout = pixel_layout(screen, size);
      place = layout.place;
      if (place != *drawn_) return std::nullopt;
      const std::uint32_t picture_rows = cells_for(layout.picture.height, layout.cell.height);
      const auto [top, bottom] = cell_band(first_row, end_row, screen.height, picture_rows);
      const std::uint32_t from = top * layout.cell.height;
      const std::uint32_t to = std::min(bottom * layout.cell.height, layout.picture.height);
      if (from >= to) return std::nullopt;
      const Screen scaled = scaled_screen(screen, layout.picture);
      Screen band;
      band.dac = scaled.dac;
      band.width = scaled.width;
      band.height = static_cast<std::uint16_t>(to - from);
      const auto begin = scaled.pixels.begin() + std::ptrdiff_t{scaled.width} * from;
      band.pixels.assign(begin, begin + std::ptrdiff_t{scaled.width} * band.height);
      frame.bytes += move_to(place.row + top, place.column);
      frame.image_begin = frame.bytes.size();
      const Extent band_size{band.width, band.height};
      if (mode_ == PixelMode::sixels) {
        frame.bytes += sixel_image(band, band_size);
      } else {
        const std::vector<std::uint8_t> png = encode_palette_png(band);
        frame.bytes += mode_ == PixelMode::kitty ? kitty_image(png, kitty_layer_)
                                                 : iterm2_image(png, band_size);
      }
      frame.image_end = frame.bytes.size();
      frame.bytes += "\x1b[0m";
    }
    draw_text(screen, place, frame.bytes);
    return frame;
  }

  Placement symbols_place(const Screen& screen, const TerminalSize& size) const {
    const Extent aspect = shown_aspect({screen.width, screen.height});
    return centred(fit_in_box(aspect, size.cells, cell_shape(size)), size.cells);
  }

  // The picture in symbols at `place`, from its top-left cell.
  void draw_symbols(const Screen& screen, const Placement& place, std::string& out) const {
    const std::string printed = symbol_rows(
        screen, place.cells, symbol_colours(info_.get(), std::getenv("COLORTERM")), info_.get());
    // Each row starts on the next line at the picture's left edge. A line feed between rows
    // never scrolls, since the picture ends on the last row at most, and the carriage return goes
    // with it so that the terminal's output processing does not matter.
    std::string next_row = "\r\n";
    if (place.column != 0) next_row += "\x1b[" + std::to_string(place.column) + "C";
    std::string_view rows(printed);
    for (std::uint32_t row = 0; !rows.empty() && row < place.cells.height; ++row) {
      const std::size_t end = rows.find('\n');
      if (row != 0) out += next_row;
      out += rows.substr(0, end);
      if (end == std::string_view::npos) break;
      rows.remove_prefix(end + 1);
    }
    out += "\x1b[0m";
  }

  PixelLayout pixel_layout(const Screen& screen, const TerminalSize& size) const {
    const Extent told = told_cell_pixels(size);
    const Extent cell = told.width != 0 ? told : assumed_cell_pixels;
    // A sixel image that reaches the last row scrolls the screen up; the others are drawn
    // without moving the cursor.
    const std::uint32_t rows = mode_ == PixelMode::sixels
                                   ? std::max<std::uint32_t>(size.cells.height - 1, 1)
                                   : size.cells.height;
    Extent room{size.cells.width * cell.width, rows * cell.height};
    if (mode_ == PixelMode::sixels) {
      // A terminal drops a sixel image larger than it keeps, whole.
      room.width = std::min(room.width, sixel_limit_.width);
      room.height = std::min(room.height, sixel_limit_.height);
    }
    const Extent picture = fit_in_box(shown_aspect({screen.width, screen.height}), room);
    const Placement place =
        centred({cells_for(picture.width, cell.width), cells_for(picture.height, cell.height)},
                {size.cells.width, rows});
    return {place, picture, cell};
  }

  // The picture in pixels, `picture` pixels large, at the cursor.
  void draw_pixels(const Screen& screen, Extent picture, std::string& out) const {
    if (mode_ == PixelMode::sixels) {
      out += sixel_image(screen, picture);
      return;
    }
    // kitty and iTerm2 take a PNG: the snapshot's own encoding of the screen, scaled here so
    // that the terminal shows it pixel for pixel and smooths nothing.
    const std::vector<std::uint8_t> png = encode_palette_png(scaled_screen(screen, picture));
    out += mode_ == PixelMode::kitty ? kitty_image(png, kitty_layer_) : iterm2_image(png, picture);
  }

  // The console text is in the screen's own pixels, which the pixel modes show as they are. Cell
  // symbols cannot draw an 8x16 glyph: there the text goes over the picture as the terminal's own
  // characters, each line on the cell row where its glyphs begin, in a band of the picture's width
  // cleared to the terminal's own colours like a line of a teletype, so that it reads instead of
  // the blocks the glyphs would make.
  void draw_text(const Screen& screen, const Placement& place, std::string& frame) const {
    if (mode_ != PixelMode::symbols || screen.height == 0 || place.cells.height == 0) return;
    constexpr std::uint32_t glyph_height = 16;
    // The screen holds as many lines as fit; the page's older lines have scrolled off it.
    const std::size_t shown = std::max<std::size_t>(screen.height / glyph_height, 1);
    const std::size_t first = text_.lines.size() > shown ? text_.lines.size() - shown : 0;
    // The cell row that pixel row `y` falls in, and the first past a band that ends at `y`.
    const auto cell_row = [&](std::size_t y) {
      return static_cast<std::uint32_t>(y * place.cells.height / screen.height);
    };
    const auto cell_row_after = [&](std::size_t y) {
      return static_cast<std::uint32_t>((y * place.cells.height + screen.height - 1) /
                                        screen.height);
    };
    for (std::size_t i = first; i < text_.lines.size(); ++i) {
      const std::string_view line = clip_to_width(text_.lines[i], place.cells.width);
      if (line.empty()) continue;
      const std::uint32_t top = cell_row((i - first) * glyph_height);
      const std::uint32_t bottom =
          std::max(cell_row_after((i - first + 1) * glyph_height), top + 1);
      for (std::uint32_t row = top; row < bottom && row < place.cells.height; ++row) {
        frame += move_to(place.row + row, place.column);
        frame.append(place.cells.width, ' ');
      }
      if (top < place.cells.height) {
        frame += move_to(place.row + top, place.column);
        frame += line;
      }
    }
  }

  const Screen& screen_;
  PixelMode mode_;
  TermInfo info_;
  Extent sixel_limit_;
  TextPage text_;
  std::optional<Placement> drawn_;  // where the last whole frame put the picture
  bool key_pressed_ = false;        // while painting: no more progress frames
  unsigned bands_ = 0;              // bands drawn since the last whole frame
  unsigned kitty_layer_ = 0;        // the layer of the kitty images on the screen: 0 or 1
  // Destroyed after the destructor has given the screen back: kept messages go out then.
  HeldStandardError held_error_;
};

}  // namespace

std::unique_ptr<platform::Display> open_terminal_display(const Screen& screen,
                                                         std::string& why_not) {
  if (!isatty(STDOUT_FILENO)) return nullptr;
  // Read before the screen is taken: a bad value is refused with a line the person must see.
  PixelModeClues clues;
  clues.setting = terminal_setting();
  clues.inside_multiplexer = inside_multiplexer();
  if (!pixel_mode_named(clues.setting) && !clues.inside_multiplexer) {
    clues.from_environment = pixel_mode_from_environment();
  }
  if (!terminal_take_screen(true, why_not)) return nullptr;

  QueryReply reply;
  bool asked = false;
  // Asked only when both ends are terminals: the answer comes back on the keyboard.
  if (pixel_mode_needs_query(clues) && platform::terminal_keyboard_taken()) {
    reply = query_terminal(query_timeout_ms);
    clues.reply = &reply;
    asked = true;
  }
  const PixelMode mode = choose_pixel_mode(clues);
  if (mode == PixelMode::sixels && !asked && platform::terminal_keyboard_taken()) {
    reply = query_terminal(query_timeout_ms, sixel_limit_query);
  }
  const Extent limit = reply.sixel_limit.width != 0 ? reply.sixel_limit : assumed_sixel_limit;
  auto display = std::make_unique<TerminalDisplay>(screen, mode, detected_term_info(), limit);
  // The mode set clears the screen: the person sees it go black at once, not at the key wait. A
  // key meanwhile is the key the wait takes.
  if (!display->draw(screen)) platform::terminal_keep_typeahead("k");
  return display;
}

}  // namespace display
