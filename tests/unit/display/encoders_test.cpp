// The terminal protocols' encoders, each through the one table that makes them: a picture's
// sequence cut off anywhere, then closed as the terminal display closes it, leaves the terminal
// in its ground state, with no image transfer left open.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/terminal/terminal_encoder.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"

namespace {

using display::TerminalEncoder;

// What a terminal's parser is in after a stream of bytes, as far as it decides what the next
// byte means: text, or the middle of an escape sequence, a control sequence or a control string
// (DCS for sixels, APC for kitty, OSC for iTerm2). Also whether a kitty transfer of chunks is
// still open: one ended by a chunk with m=1 waits for the rest.
struct ParserState {
  enum class In { ground, escape, control_sequence, string, string_escape } in = In::ground;
  char string_kind = 0;
  std::string string;
  bool kitty_transfer_open = false;

  bool at_rest() const { return in == In::ground && !kitty_transfer_open; }
  bool in_string() const {
    return in == In::string || in == In::string_escape || kitty_transfer_open;
  }

  void end_string() {
    if (string_kind == '_' && string.starts_with("G")) {
      const std::string_view keys = std::string_view(string).substr(1, string.find(';') - 1);
      if (keys.find("m=1") != std::string_view::npos) kitty_transfer_open = true;
      if (keys.find("m=0") != std::string_view::npos) kitty_transfer_open = false;
    }
    string.clear();
  }

  void escape(char byte) {
    if (byte == '[') {
      in = In::control_sequence;
    } else if (byte == 'P' || byte == '_' || byte == ']') {
      in = In::string;
      string_kind = byte;
    } else {
      in = In::ground;  // a two-byte sequence, the string terminator among them
    }
  }

  void feed(std::string_view bytes) {
    for (const char byte : bytes) {
      switch (in) {
        case In::ground:
          if (byte == '\x1b') in = In::escape;
          break;
        case In::escape:
          escape(byte);
          break;
        case In::control_sequence:
          // An escape inside one cancels it and begins a new sequence.
          if (byte == '\x1b') {
            in = In::escape;
          } else if (byte >= 0x40 && byte <= 0x7e) {
            in = In::ground;
          }
          break;
        case In::string:
          if (byte == '\x1b') {
            in = In::string_escape;
          } else if (byte == '\a' && string_kind == ']') {
            end_string();
            in = In::ground;
          } else if (string.size() < 64) {
            string += byte;  // enough for kitty's keys, which come before the payload
          }
          break;
        case In::string_escape:
          // Escape ends the string whatever follows: with a backslash it is the terminator,
          // else it begins a sequence of its own.
          end_string();
          if (byte == '\\') {
            in = In::ground;
          } else {
            escape(byte);
          }
          break;
      }
    }
  }
};

// A picture with detail everywhere, so that the pixel protocols' payloads are long enough to go
// in several chunks or bands of sixels.
platform::Screen busy_screen() {
  platform::Screen screen;
  screen.width = 160;
  screen.height = 100;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < std::size_t{screen.width} * screen.height; ++i) {
    noise = noise * 1103515245u + 12345u;
    screen.pixels.push_back(static_cast<std::uint8_t>(noise >> 24));
  }
  for (std::size_t i = 0; i < screen.dac.size(); ++i) {
    screen.dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i / 4) % 64),
                     static_cast<std::uint8_t>(63 - i % 64)};
  }
  return screen;
}

// What the terminal display writes after `cut` bytes of `frame` when a key comes: the encoder's
// close where the cut is inside the picture's sequence, and the reset.
std::string closing(const display::Frame& frame, std::size_t cut, const TerminalEncoder& encoder) {
  std::string sent;
  if (cut > frame.image_begin && cut < frame.image_end) sent += encoder.interrupted_close();
  sent += display::reset_attributes;
  return sent;
}

// A whole frame as the terminal display puts it together.
display::Frame whole_frame(TerminalEncoder& encoder, const platform::Screen& screen,
                           const display::Layout& layout, display::Extent cells) {
  const display::WholePicture drawn = encoder.whole(screen, layout, false);
  display::Frame frame;
  frame.bytes = encoder.clear(cells) + display::move_to(layout.place.row, layout.place.column);
  frame.image_begin = frame.bytes.size();
  frame.bytes += drawn.picture;
  frame.image_end = frame.bytes.size();
  frame.bytes += display::reset_attributes;
  frame.bytes += drawn.after;
  return frame;
}

TEST(TerminalEncoders, APieceCutOffAnywhereIsClosedBackToTheGroundState) {
  const platform::Screen screen = busy_screen();
  const display::TerminalSize size{{40, 12}, {400, 240}};
  display::QueryReply reply;
  reply.answered = true;
  reply.sixel_limit = {1000, 1000};
  ASSERT_EQ(display::terminal_protocols().size(), 4u);
  for (const display::TerminalProtocol& protocol : display::terminal_protocols()) {
    SCOPED_TRACE(std::string(protocol.name));
    const std::unique_ptr<TerminalEncoder> encoder = protocol.make(&reply);
    ASSERT_NE(encoder, nullptr);
    const display::Layout layout = encoder->layout(screen, size);
    const std::optional<display::Frame> band = encoder->band(screen, layout, 40, 56);
    ASSERT_TRUE(band.has_value());
    struct Piece {
      const char* what;
      display::Frame frame;
    };
    const std::vector<Piece> pieces = {
        {"a whole frame", whole_frame(*encoder, screen, layout, size.cells)},
        {"a band", *band},
    };
    for (const Piece& piece : pieces) {
      SCOPED_TRACE(piece.what);
      ParserState uncut;
      uncut.feed(piece.frame.bytes);
      ASSERT_TRUE(uncut.at_rest()) << "the frame itself ends at rest";
      // Cut after every byte; the bytes before the cut are fed once, as the cut moves on.
      bool a_cut_leaves_a_string_open = false;
      ParserState sent;
      for (std::size_t cut = 1; cut < piece.frame.bytes.size(); ++cut) {
        sent.feed(std::string_view(piece.frame.bytes).substr(cut - 1, 1));
        a_cut_leaves_a_string_open = a_cut_leaves_a_string_open || sent.in_string();
        ParserState closed = sent;
        closed.feed(closing(piece.frame, cut, *encoder));
        if (!closed.at_rest()) {
          ADD_FAILURE() << "cut after " << cut << " of " << piece.frame.bytes.size();
          break;
        }
      }
      // The pixel protocols' pictures are control strings, which a cut leaves open; symbols are
      // text with colour sequences, which the reset after them ends.
      EXPECT_EQ(a_cut_leaves_a_string_open, !encoder->interrupted_close().empty());
    }
  }
}

// A terminal's cells as the bytes leave them, for what shows around a picture: each cell's
// background, whether it is the terminal's own (its default, or one of the theme's 16, which many
// themes draw other than black) or a fixed colour, and which cells a sixel image covers. Its erase
// fills with the default background, as a terminal without bce does, so that only cells written
// explicitly are black.
class CellScreen {
 public:
  CellScreen(display::Extent cells, display::Extent cell_pixels)
      : cells_(cells), cell_(cell_pixels), grid_(std::size_t{cells.width} * cells.height) {}

  struct Colour {
    enum class Kind { terminals, fixed } kind = Kind::terminals;
    std::uint32_t rgb = 0;
    bool black() const { return kind == Kind::fixed && rgb == 0; }
  };
  struct Cell {
    Colour background;
    bool written = false;      // a character was put there
    bool full_block = false;   // the character covers the cell in the foreground
    bool under_image = false;  // a sixel image covers it
  };

  const Cell& at(std::uint32_t row, std::uint32_t column) const {
    return grid_[std::size_t{row} * cells_.width + column];
  }
  // Sixel images whose raster is not whole cells: the rest of their last cells is the terminal's.
  int ragged_images = 0;
  int scrolled = 0;  // line feeds or wraps past the last row, which move the picture

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char byte = bytes[i];
      if (byte == '\x1b' && i + 1 < bytes.size()) {
        const char kind = bytes[i + 1];
        if (kind == '[') {
          std::size_t end = i + 2;
          while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
          control(bytes.substr(i + 2, end - i - 2), end < bytes.size() ? bytes[end] : 0);
          i = end;
        } else if (kind == 'P' || kind == '_' || kind == ']') {
          std::size_t end = i + 2;
          while (end < bytes.size() && !(bytes[end] == '\a' && kind == ']') &&
                 !(bytes[end] == '\x1b' && end + 1 < bytes.size() && bytes[end + 1] == '\\')) {
            ++end;
          }
          if (kind == 'P') sixel(bytes.substr(i + 2, end - i - 2));
          i = bytes[end] == '\a' ? end : end + 1;
        } else {
          ++i;
        }
        continue;
      }
      if (byte == '\r') {
        column_ = 0;
      } else if (byte == '\n') {
        line_feed();
      } else if (static_cast<unsigned char>(byte) >= 0x20 && (byte & 0xC0) != 0x80) {
        put(static_cast<unsigned char>(byte) == 0xE2 && bytes.substr(i, 3) == "\u2588");
      }
    }
  }

 private:
  void line_feed() {
    if (row_ + 1 < cells_.height) {
      ++row_;
    } else {
      ++scrolled;
    }
  }

  void put(bool full_block) {
    if (column_ >= cells_.width) {
      column_ = 0;
      line_feed();
    }
    Cell& cell = grid_[std::size_t{row_} * cells_.width + column_];
    cell.background = inverse_ ? foreground_ : background_;
    cell.written = true;
    cell.full_block = full_block;
    cell.under_image = false;
    ++column_;
  }

  static std::vector<int> numbers(std::string_view text) {
    std::vector<int> out;
    int n = 0;
    bool any = false;
    for (const char c : text) {
      if (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        any = true;
      } else {
        out.push_back(any ? n : 0);
        n = 0;
        any = false;
      }
    }
    out.push_back(any ? n : 0);
    return out;
  }

  static Colour fixed_of_256(int n) {
    if (n < 16) return {};
    if (n >= 232) {
      const auto grey = static_cast<std::uint32_t>(8 + 10 * (n - 232));
      return {Colour::Kind::fixed, grey * 0x010101u};
    }
    constexpr std::uint32_t levels[] = {0, 95, 135, 175, 215, 255};
    const int c = n - 16;
    return {Colour::Kind::fixed, levels[c / 36] << 16 | levels[c / 6 % 6] << 8 | levels[c % 6]};
  }

  void control(std::string_view parameters, char final) {
    const std::vector<int> p = numbers(parameters);
    switch (final) {
      case 'H':
        row_ = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(p[0], 1) - 1),
                                       cells_.height - 1);
        column_ = std::min<std::uint32_t>(
            static_cast<std::uint32_t>(std::max(p.size() > 1 ? p[1] : 1, 1) - 1), cells_.width - 1);
        break;
      case 'C':
        column_ = std::min<std::uint32_t>(column_ + static_cast<std::uint32_t>(std::max(p[0], 1)),
                                          cells_.width - 1);
        break;
      case 'J':
        if (p[0] == 2) grid_.assign(grid_.size(), Cell{});
        break;
      case 'm':
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int n = p[k];
          if (n == 0) {
            foreground_ = background_ = {};
            inverse_ = false;
          } else if (n == 7) {
            inverse_ = true;
          } else if (n == 27) {
            inverse_ = false;
          } else if ((n >= 30 && n <= 37) || n == 39 || (n >= 90 && n <= 97)) {
            foreground_ = {};
          } else if ((n >= 40 && n <= 47) || n == 49 || (n >= 100 && n <= 107)) {
            background_ = {};
          } else if ((n == 38 || n == 48) && k + 1 < p.size()) {
            Colour colour;
            if (p[k + 1] == 5 && k + 2 < p.size()) {
              colour = fixed_of_256(p[k + 2]);
              k += 2;
            } else if (p[k + 1] == 2 && k + 4 < p.size()) {
              colour = {Colour::Kind::fixed,
                        static_cast<std::uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4])};
              k += 4;
            }
            (n == 38 ? foreground_ : background_) = colour;
          }
        }
        break;
      default:
        break;
    }
  }

  // The raster attributes give the image's size; it covers the cells from the cursor.
  void sixel(std::string_view body) {
    const std::size_t raster = body.find('"');
    if (raster == std::string_view::npos) return;
    std::size_t end = raster + 1;
    while (end < body.size() && ((body[end] >= '0' && body[end] <= '9') || body[end] == ';')) ++end;
    const std::vector<int> p = numbers(body.substr(raster + 1, end - raster - 1));
    if (p.size() < 4) return;
    const auto width = static_cast<std::uint32_t>(p[2]);
    const auto height = static_cast<std::uint32_t>(p[3]);
    if (width % cell_.width != 0 || height % cell_.height != 0) ++ragged_images;
    for (std::uint32_t r = 0; r < display::cells_for(height, cell_.height); ++r) {
      for (std::uint32_t c = 0; c < display::cells_for(width, cell_.width); ++c) {
        if (row_ + r < cells_.height && column_ + c < cells_.width) {
          grid_[std::size_t{row_ + r} * cells_.width + column_ + c].under_image = true;
        }
      }
    }
  }

  display::Extent cells_;
  display::Extent cell_;
  std::vector<Cell> grid_;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  Colour foreground_;
  Colour background_;
  bool inverse_ = false;
};

// A terminal whose cells are 10 x 22 pixels, as mlterm's are with its default font: a picture 200
// pixels high leaves 20 of its last cell row. Every cell outside the picture is the monitor's
// black, written so, and so is every cell the picture's own pixels or symbols do not fill: under
// kitty's and iTerm2's images the cells' own background shows where the image ends inside a cell,
// a sixel image is padded to whole cells, and symbols' cells carry their own colours. Console text
// drawn as characters is in explicit colours too.
TEST(TerminalEncoders, NoCellShowsTheTerminalsOwnBackground) {
  const char* old_term = std::getenv("TERM");
  const std::string saved_term = old_term != nullptr ? old_term : "";
  ::setenv("TERM", "xterm-256color", 1);
  const char* old_colorterm = std::getenv("COLORTERM");
  const std::string saved_colorterm = old_colorterm != nullptr ? old_colorterm : "";
  ::unsetenv("COLORTERM");

  const platform::Screen screen = busy_screen();
  const display::TerminalSize size{{40, 12}, {400, 264}};
  display::QueryReply reply;
  reply.answered = true;
  reply.sixel_limit = {1000, 1000};
  display::TextPage page;
  display::type_text(page, "Could not find nosuch.GIF", 12);
  for (const display::TerminalProtocol& protocol : display::terminal_protocols()) {
    SCOPED_TRACE(std::string(protocol.name));
    const std::unique_ptr<TerminalEncoder> encoder = protocol.make(&reply);
    const display::Layout layout = encoder->layout(screen, size);
    const display::Placement& place = layout.place;
    ASSERT_TRUE(place.cells.width < size.cells.width || place.cells.height < size.cells.height)
        << "the picture leaves margins";
    display::Frame frame = whole_frame(*encoder, screen, layout, size.cells);
    encoder->text(screen, place, page, frame.bytes);
    CellScreen terminal(size.cells, {10, 22});
    terminal.feed(frame.bytes);
    EXPECT_EQ(terminal.ragged_images, 0);
    EXPECT_EQ(terminal.scrolled, 0);
    int theirs = 0;
    for (std::uint32_t row = 0; row < size.cells.height; ++row) {
      for (std::uint32_t column = 0; column < size.cells.width; ++column) {
        const CellScreen::Cell& cell = terminal.at(row, column);
        const bool inside = row >= place.row && row < place.row + place.cells.height &&
                            column >= place.column && column < place.column + place.cells.width;
        const bool shown_as_black = cell.written && cell.background.black();
        const bool covered =
            cell.under_image ||
            (inside && cell.written &&
             (cell.full_block || cell.background.kind == CellScreen::Colour::Kind::fixed));
        if (!shown_as_black && !covered) {
          if (theirs++ < 5)
            ADD_FAILURE() << "the terminal's own background at " << row << ";" << column;
        }
      }
    }
    EXPECT_EQ(theirs, 0);
  }

  ::setenv("TERM", saved_term.c_str(), 1);
  if (old_colorterm != nullptr) ::setenv("COLORTERM", saved_colorterm.c_str(), 1);
}

}  // namespace
