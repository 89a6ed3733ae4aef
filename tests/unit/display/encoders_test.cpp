// The terminal protocols' encoders, each through the one table that makes them: a picture's
// sequence cut off anywhere, then closed as the terminal display closes it, leaves the terminal
// in its ground state, with no image transfer left open.
#include <gtest/gtest.h>

#include <cstdint>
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
                           const display::Layout& layout) {
  const display::WholePicture drawn = encoder.whole(screen, layout, false);
  display::Frame frame;
  frame.bytes =
      std::string(encoder.clear()) + display::move_to(layout.place.row, layout.place.column);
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
        {"a whole frame", whole_frame(*encoder, screen, layout)},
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

}  // namespace
