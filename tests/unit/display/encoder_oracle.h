// The terminal encoders read back by decoders that are not ours: sixels by libsixel, the PNGs of
// kitty and iTerm2 by libpng, and every frame by a terminal's parser (ECMA-48's states, with
// kitty's chunked transfers). The unit tests and the fuzz target share these checks; each gives
// what is wrong, or an empty string when the bytes show the screen as the layout says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_encoder.h"
#include "display/terminal/terminal_protocols.h"
#include "platform/screen.h"

namespace oracle {

// What a terminal's parser is in, as far as it decides what the next byte means: the states of
// ECMA-48's parser as DEC terminals implement it (escape, control sequence, device control
// string, operating system command, the other control strings), and whether a kitty transfer of
// chunks is still open, waiting for its last chunk.
class TerminalParser {
 public:
  enum class State {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_passthrough,
    dcs_ignore,
    osc_string,
    apc_string,  // SOS and PM too: strings the terminal keeps or drops whole
  };

  void feed(std::string_view bytes);

  State state() const { return state_; }
  bool kitty_transfer_open() const { return kitty_open_; }
  // Ground, with no kitty transfer waiting for more.
  bool at_rest() const { return state_ == State::ground && !kitty_open_; }

  friend bool operator==(const TerminalParser&, const TerminalParser&) = default;

 private:
  bool in_control_string() const;
  void escape_final(unsigned char byte);
  void begin_string(State string);
  void end_string();

  State state_ = State::ground;
  State string_ = State::ground;  // the control string being read, while in escape after one
  bool apc_kitty_ = false;
  // The first bytes of an APC string: kitty's keys come before the payload. A fixed array, so
  // that a copy of the parser at every cut of a frame costs no allocation.
  std::array<char, 64> keys_{};
  std::size_t keys_length_ = 0;
  bool kitty_open_ = false;
};

// The picture of `screen` scaled to `size` as every encoder's layout means it: nearest
// neighbour, destination pixel centres mapped to the source.
platform::Screen expected_picture(const platform::Screen& screen, display::Extent size);

// A sixel image (DCS ... ST) decoded by libsixel is `expected`: its size, each pixel's register
// the screen's index, and each register's colour what the screen's DAC entry shows as a percent:
// within one level of 255 of the component widened, the most a percent can be off.
std::string check_sixel_image(std::string_view image, const platform::Screen& expected);

// Likewise for an image padded to whole cells: `padded_width` wide and a whole number of cells of
// `cell_height` high, `expected` in its top-left corner and every other pixel in the register
// sixel_image pads with, black or, with no register free to be made black, the darkest.
std::string check_padded_sixel_image(std::string_view image, const platform::Screen& expected,
                                     std::uint32_t padded_width, std::uint32_t cell_height);

// A kitty image (chunked APC sequences): the PNG of its payload, read by libpng, is `expected`
// with its colours through the DAC.
std::string check_kitty_image(std::string_view image, const platform::Screen& expected);

// An iTerm2 image (OSC 1337 File=...): likewise, with the size and the pixel width and height it
// claims.
std::string check_iterm2_image(std::string_view image, const platform::Screen& expected);

// Every cut of `frame` followed by what the terminal display writes then (the encoder's
// interrupted_close() where the cut is inside the picture's sequence, then the reset) leaves the
// parser at rest; and so does the whole frame.
std::string check_cuts(const display::Frame& frame, std::string_view close);

// One protocol's encoder checked on one screen: the whole frame and the band of screen rows
// first_row..end_row-1 decoded and compared, and both cut everywhere.
std::string check_encoder(const display::TerminalProtocol& protocol,
                          display::TerminalEncoder& encoder, const platform::Screen& screen,
                          const display::TerminalSize& size, std::uint32_t first_row,
                          std::uint32_t end_row, bool over);

}  // namespace oracle
