/*
 * Decodes what the terminal encoders send and compares it with the picture it should show.
 * check_encoder drives the main path: it takes a layout, joins clear, cursor move, picture and
 * reset into one frame, cuts that frame after each byte, then checks the clear, the picture and,
 * when the encoder gives one, a band. TerminalParser follows just the escape state and serves the
 * cut checks; CellPrinter tallies printed cells for clears and symbols; libsixel and libpng decode
 * the images. The checkers return an empty string for success and otherwise a text on the first
 * mismatch found. Rows travels with a check to say which part of the picture is due.
 */
#include "encoder_oracle.h"

#include <png.h>
#include <sixel.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "display/fit.h"
#include "display/terminal/sixel.h"

namespace oracle {

using display::Extent;
using platform::Screen;

// The parser.

bool TerminalParser::in_control_string() const {
  // feed asks this before it moves to State::escape, so that string_ can remember which string the
  // escape interrupted. The entry and parameter states of a DCS count too: an escape straight
  // after ESC P still has a string to end.
  switch (state_) {
    case State::dcs_entry:
    case State::dcs_param:
    case State::dcs_intermediate:
    case State::dcs_passthrough:
    case State::dcs_ignore:
    case State::osc_string:
    case State::apc_string:
      return true;
    default:
      return false;
  }
}

// Used for OSC and for the SOS, PM and APC strings; a DCS is entered without it, as none of its
// bytes are kept. string_ stays untouched here: it is set when the string's end is met.
void TerminalParser::begin_string(State string) {
  state_ = string;
  keys_length_ = 0;
}

// A kitty chunk with m=1 leaves the transfer open for the next; any other ends it.
void TerminalParser::end_string() {
  // At most keys_.size() bytes were kept, so a long chunk is judged by its beginning, where the
  // keys stand ahead of the payload.
  const std::string_view kept(keys_.data(), keys_length_);
  if (string_ == State::apc_string && apc_kitty_ && kept.starts_with("G")) {
    // The semicolon is found in `kept`, one place further on than in the text after the G, hence
    // the minus one. For "Gm=1;AAAA" it is at 4, and substr(1, 3) gives "m=1". Without a semicolon
    // the huge count is clamped and everything after the G is keys.
    const std::string_view keys = kept.substr(1, kept.find(';') - 1);
    bool more = false;
    std::size_t at = 0;
    // For "a=T,m=1" (7 characters) the first comma is at 3 and the next key starts at 4; the
    // missing second comma becomes 7, `at` becomes 8 and the loop ends. The <= lets an empty last
    // key through, which substr accepts at the very end.
    while (at <= keys.size()) {
      const std::size_t comma = std::min(keys.find(',', at), keys.size());
      // The whole key is compared, so "m=10" does not count as more to come.
      if (keys.substr(at, comma - at) == "m=1") more = true;
      at = comma + 1;
    }
    // Reached for kitty graphics commands alone: an OSC, a DCS or another kind of string between
    // two chunks leaves the transfer as it was.
    kitty_open_ = more;
  }
  string_ = State::ground;
  keys_length_ = 0;
}

// Takes the byte after an escape. The introducers [ P ] X ^ _ all lie in 0x30 to 0x7e themselves,
// so they must be tested before the general range that ends a plain escape sequence.
void TerminalParser::escape_final(unsigned char byte) {
  if (byte >= 0x20 && byte <= 0x2f) {
    state_ = State::escape_intermediate;
  } else if (byte == '[') {
    state_ = State::csi_entry;
  } else if (byte == 'P') {
    state_ = State::dcs_entry;
  } else if (byte == ']') {
    begin_string(State::osc_string);
  } else if (byte == 'X' || byte == '^' || byte == '_') {
    // SOS (X), PM (^) and APC (_) share one state, as they end alike; this flag keeps the first
    // two from being read as kitty commands in end_string.
    apc_kitty_ = byte == '_';
    begin_string(State::apc_string);
  } else if (byte >= 0x30 && byte <= 0x7e) {
    state_ = State::ground;
  }
  // C0 controls are executed and DEL ignored, the escape still pending.
}

// The state outlives the call, so a stream may come in pieces of any size; check_cuts feeds it a
// byte at a time.
void TerminalParser::feed(std::string_view bytes) {
  for (const char signed_byte : bytes) {
    const auto byte = static_cast<unsigned char>(signed_byte);
    // CAN and SUB abort whatever is under way, from any state.
    if (byte == 0x18 || byte == 0x1a) {
      // The string is dropped without end_string, so an aborted kitty chunk does not change
      // whether the transfer counts as open.
      string_ = State::ground;
      keys_length_ = 0;
      state_ = State::ground;
      continue;
    }
    // Handled ahead of the switch because an escape starts a new sequence from every state, even
    // in the middle of a CSI.
    if (byte == 0x1b) {
      // An escape ends a control string (with a backslash after it, as its terminator).
      if (in_control_string()) string_ = state_;
      // Two escapes in a row: the second is not the backslash of a terminator, so the string the
      // first one interrupted ends here. Otherwise it would still be pending when the next byte is
      // read.
      if (state_ == State::escape && string_ != State::ground) end_string();
      state_ = State::escape;
      continue;
    }
    // The three ranges do not overlap. A byte in none of them (a C0 control, DEL, or 0x80 and
    // above) leaves a CSI or a DCS header in the state it was in.
    const bool final_byte = byte >= 0x40 && byte <= 0x7e;
    const bool parameter = byte >= 0x30 && byte <= 0x3f;
    const bool intermediate = byte >= 0x20 && byte <= 0x2f;
    switch (state_) {
      case State::ground:
        break;
      case State::escape:
        // The byte after the escape decides: a backslash completes the terminator and is used up,
        // while any other byte belongs to a new escape sequence and goes on to escape_final. The
        // string has ended either way.
        if (string_ != State::ground) {
          end_string();
          if (byte == '\\') {
            state_ = State::ground;
            break;
          }
        }
        escape_final(byte);
        break;
      case State::escape_intermediate:
        // Final bytes start at 0x30 here, not at 0x40 as in a CSI: in ESC ( B the parenthesis is
        // the intermediate and B the final byte.
        if (byte >= 0x30 && byte <= 0x7e) state_ = State::ground;
        break;
      case State::csi_entry:
      case State::csi_param:
        if (final_byte) {
          state_ = State::ground;
        } else if (intermediate) {
          state_ = State::csi_intermediate;
        } else if (parameter) {
          // Private markers (< = > ?) only come first.
          const bool marker = byte >= 0x3c;
          // The state tells whether a parameter byte came before: in "CSI ?25" the marker arrives
          // in csi_entry and is accepted, in "CSI 2?" it arrives in csi_param and the sequence is
          // ignored up to its final byte.
          state_ = marker && state_ == State::csi_param ? State::csi_ignore : State::csi_param;
        }
        break;
      case State::csi_intermediate:
        if (final_byte) {
          state_ = State::ground;
        } else if (parameter) {
          state_ = State::csi_ignore;
        }
        break;
      case State::csi_ignore:
        if (final_byte) state_ = State::ground;
        break;
      case State::dcs_entry:
      case State::dcs_param:
        if (final_byte) {
          // The final byte of a DCS header opens its data rather than ending the sequence, unlike
          // that of a CSI.
          state_ = State::dcs_passthrough;
        } else if (intermediate) {
          state_ = State::dcs_intermediate;
        } else if (parameter) {
          const bool marker = byte >= 0x3c;
          state_ = marker && state_ == State::dcs_param ? State::dcs_ignore : State::dcs_param;
        }
        break;
      case State::dcs_intermediate:
        if (final_byte) {
          state_ = State::dcs_passthrough;
        } else if (parameter) {
          state_ = State::dcs_ignore;
        }
        break;
      // Data bytes change nothing; the ways out are ESC, CAN and SUB, all handled before the
      // switch.
      case State::dcs_passthrough:
      case State::dcs_ignore:
        break;
      case State::osc_string:
        // xterm's terminator of an operating system command besides ST.
        if (byte == 0x07) {
          // No escape has recorded the string in this case, so it is set by hand for end_string,
          // which clears it again.
          string_ = State::osc_string;
          end_string();
          state_ = State::ground;
        }
        break;
      case State::apc_string:
        // Bytes past the capacity are dropped and the string goes on; the payload is of no
        // interest to end_string.
        if (keys_length_ < keys_.size()) keys_[keys_length_++] = static_cast<char>(byte);
        break;
    }
  }
}

// The pictures.

Screen expected_picture(const Screen& screen, Extent size) {
  // Scales palette indices rather than colours, by nearest neighbour, and takes the DAC over
  // unchanged. Each pixel is thus an exact index of the original screen, which lets check_sixel
  // compare registers and not just colours. The size must fit in 16 bits.
  Screen picture;
  picture.dac = screen.dac;
  picture.width = static_cast<std::uint16_t>(size.width);
  picture.height = static_cast<std::uint16_t>(size.height);
  picture.pixels.resize(std::size_t{picture.width} * picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint32_t from_y = display::nearest_source(y, picture.height, screen.height);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      picture.pixels[std::size_t{y} * picture.width + x] =
          screen.at(display::nearest_source(x, picture.width, screen.width), from_y);
    }
  }
  return picture;
}

namespace {

std::string at_pixel(std::uint32_t x, std::uint32_t y) {
  return " at pixel " + std::to_string(x) + "," + std::to_string(y);
}

std::string sized(const char* what, std::uint32_t width, std::uint32_t height) {
  return std::string(what) + " " + std::to_string(width) + "x" + std::to_string(height);
}

// Which rows of the expected picture an image shows: from `from`, and either to the picture's
// end or, for a band, as many as the image has, which `rows` then tells. An image padded to
// whole cells (sixels) is `padded_width` wide and a whole number of `cell_height` rows high, the
// picture in its top-left corner; 0 for either means no padding that way.
struct Rows {
  // A reference, so the picture must outlive the Rows; copies of a Rows all look at the same
  // picture.
  const Screen& picture;
  // Row 0 of the image shows this row of the picture.
  std::uint32_t from = 0;
  // Besides being an output, a pointer here switches check_size from one exact height to a range
  // of heights.
  std::uint32_t* rows = nullptr;
  std::uint32_t padded_width = 0;
  std::uint32_t cell_height = 0;
};

std::uint32_t padded_height(std::uint32_t rows, std::uint32_t cell_height) {
  if (cell_height == 0) return rows;
  // Rounds up to whole cell rows: 50 rows in cells of 16 give 65 / 16 = 4 cell rows, 64 pixels; 48
  // rows stay 48.
  return (rows + cell_height - 1) / cell_height * cell_height;
}

// An image's size against the rows it must show; empty when it fits. `shown` is then how many
// rows of the picture it shows, the rest of its height being padding.
std::string check_size(std::uint32_t width, std::uint32_t height, const Rows& wanted,
                       std::uint32_t* shown = nullptr) {
  // Unsigned, so `from` must not lie past the picture's height; check_pixel_band turns such a
  // start away before it gets here.
  const std::uint32_t left = wanted.picture.height - wanted.from;
  const std::uint32_t whole_height = padded_height(left, wanted.cell_height);
  const std::uint32_t wanted_width =
      wanted.padded_width != 0 ? wanted.padded_width : wanted.picture.width;
  const bool whole_cells = wanted.cell_height == 0 || height % wanted.cell_height == 0;
  // With 50 rows left in cells of 16 and no `rows`, only a height of 64 fits. With `rows`, 16, 32,
  // 48 and 64 all fit, and 64 counts as showing 50 rows because the last 14 are padding.
  if (width == wanted_width && whole_cells &&
      (wanted.rows != nullptr ? height >= 1 && height <= whole_height : height == whole_height)) {
    const std::uint32_t picture_rows = std::min(height, left);
    // The outputs are written on success only, so callers start them at zero.
    if (wanted.rows != nullptr) *wanted.rows = picture_rows;
    if (shown != nullptr) *shown = picture_rows;
    return {};
  }
  return sized("an image of", width, height) +
         sized(" for rows of a picture of", wanted.picture.width, left) +
         (wanted.padded_width != 0 || wanted.cell_height != 0
              ? sized(" padded to a width and cell rows of", wanted_width, wanted.cell_height)
              : "");
}

// The entry the encoders pad a picture with (padded_with_black), and the colours of the entries
// (a sixel image's registers) then: one whose DAC entry is black; else the first the picture does
// not use, made black; else the darkest (the first of the least sum), left as it is.
std::uint8_t padding_register(std::array<platform::DacEntry, platform::dac_entries>& registers,
                              const std::array<bool, platform::dac_entries>& picture_uses) {
  // The entries' components are added as ints, so the sum cannot wrap round to a false zero.
  const auto sum = [](const platform::DacEntry& e) { return e.red + e.green + e.blue; };
  for (std::size_t i = 0; i < registers.size(); ++i) {
    if (sum(registers[i]) == 0) return static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = 0; i < registers.size(); ++i) {
    if (!picture_uses[i]) {
      // Changes the caller's array, so callers pass a copy of the DAC and afterwards read the
      // padding's colour from that copy.
      registers[i] = platform::DacEntry{};
      return static_cast<std::uint8_t>(i);
    }
  }
  std::size_t darkest = 0;
  for (std::size_t i = 1; i < registers.size(); ++i) {
    if (sum(registers[i]) < sum(registers[darkest])) darkest = i;
  }
  return static_cast<std::uint8_t>(darkest);
}

// Decoded RGB pixels, `stride` a row, equal the expected picture's colours through the DAC in
// their top-left `height` rows, exactly.
std::string compare_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t stride,
                        std::uint32_t height, const Rows& wanted) {
  // Relies on check_size having accepted the image first: the offsets below are not checked
  // against the size of `rgb`.
  const Screen& expected = wanted.picture;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      // Three bytes a pixel, and rows as wide as the image, not the picture: with a stride of 10,
      // pixel 2 of row 1 is at (10 + 2) * 3 = 36.
      const std::size_t at = (std::size_t{y} * stride + x) * 3;
      const std::uint8_t index = expected.at(x, wanted.from + y);
      const platform::DacEntry& entry = expected.dac[index];
      const std::array<std::uint8_t, 3> colour{platform::dac_to_8bit(entry.red),
                                               platform::dac_to_8bit(entry.green),
                                               platform::dac_to_8bit(entry.blue)};
      if (!std::equal(colour.begin(), colour.end(), rgb.begin() + std::ptrdiff_t(at))) {
        return "colour " + std::to_string(rgb[at]) + "," + std::to_string(rgb[at + 1]) + "," +
               std::to_string(rgb[at + 2]) + " for index " + std::to_string(index) +
               at_pixel(x, wanted.from + y);
      }
    }
  }
  return {};
}

// libsixel widens a percent to 8 bits rounded: the percent it was given, back.
std::optional<int> libsixel_percent(std::uint8_t value) {
  // Inverts the rounding by trying all 101 percents. 50 widens to 12800 / 100 = 128 and 51 to
  // 13055 / 100 = 130, so 128 gives back 50 while 129 comes from no percent and gives nothing.
  // Neighbouring percents are at least 2 apart once widened, so no value has two answers.
  for (int percent = 0; percent <= 100; ++percent) {
    if ((percent * 255 + 50) / 100 == value) return percent;
  }
  return std::nullopt;
}

std::string base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  // Unpadded text is refused; empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return "base64 of " + std::to_string(text.size()) + " characters";
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding is looked for in the last group alone. An equals sign anywhere else goes through
    // `value`, gets -1 and is reported as a byte outside base64.
    const std::size_t padding = !last ? 0 : text[at + 3] != '=' ? 0 : text[at + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Padded places count as zero bits, so the shifts below are the same for all groups. "TQ=="
      // has padding 2: T is 19 and Q is 16, the top 8 of the 24 bits are 0x4D, and that one byte
      // is written.
      const int v = i >= 4 - padding ? 0 : value(text[at + i]);
      if (v < 0) return "a byte outside base64 at " + std::to_string(at + i);
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return {};
}

std::string check_png(const std::vector<std::uint8_t>& png, const Rows& wanted) {
  png_image image{};
  // libpng's simplified interface wants the version set, and the rest zeroed, before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return std::string("libpng: ") + image.message;
  }
  // The format has to be chosen before PNG_IMAGE_SIZE, which works out the buffer from it. A
  // palette PNG is expanded to RGB as well, so what gets compared is colours and not indices.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed without gaps, which is how compare_rgb and the padding
  // loop find their pixels.
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::string("libpng: ") + image.message;
  }
  std::uint32_t shown = 0;
  if (std::string error = check_size(image.width, image.height, wanted, &shown); !error.empty()) {
    return error;
  }
  if (std::string error = compare_rgb(rgb, image.width, shown, wanted); !error.empty()) {
    return error;
  }
  // The padding, all in the colour of the entry that padding_register picks.
  std::array<bool, platform::dac_entries> used{};
  // Only the rows this image shows count as uses: an entry free in a band may well be used
  // elsewhere in the picture, and the padding is picked from what the image itself holds.
  for (std::uint32_t y = 0; y < shown; ++y) {
    for (std::uint32_t x = 0; x < wanted.picture.width; ++x) {
      used[wanted.picture.at(x, wanted.from + y)] = true;
    }
  }
  // A copy, since padding_register may turn one of its entries black; the reference below then
  // sees the new colour and the expected picture keeps its own.
  std::array<platform::DacEntry, platform::dac_entries> entries = wanted.picture.dac;
  const platform::DacEntry& black = entries[padding_register(entries, used)];
  const std::array<std::uint8_t, 3> colour{platform::dac_to_8bit(black.red),
                                           platform::dac_to_8bit(black.green),
                                           platform::dac_to_8bit(black.blue)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Beside the picture only the right margin is checked, below it the full width. For a picture
    // 10 wide with 50 rows shown in an image of 16x64, rows 0 to 49 check columns 10 to 15 and
    // rows 50 to 63 all 16. An image without padding gives nothing to check.
    for (std::uint32_t x = y < shown ? wanted.picture.width : 0; x < image.width; ++x) {
      const std::size_t at = (std::size_t{y} * image.width + x) * 3;
      if (!std::equal(colour.begin(), colour.end(), rgb.begin() + std::ptrdiff_t(at))) {
        return "colour " + std::to_string(rgb[at]) + "," + std::to_string(rgb[at + 1]) + "," +
               std::to_string(rgb[at + 2]) + " in the padding" + at_pixel(x, wanted.from + y);
      }
    }
  }
  return {};
}

// The width and height its header gives a PNG that libpng has read.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
  // Reads a big-endian 32-bit word, the byte order of PNG.
  const auto word = [&png](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
  };
  // The 8-byte signature and the 4-byte length and type of the IHDR chunk come first, so the width
  // starts at byte 16 and the height at 20. At least 24 bytes must be there, which holds once
  // libpng has read the image.
  return {word(16), word(20)};
}

// The whole text must be decimal digits that fit in 32 bits. Empty text, a sign, "12px" and
// 4294967296 all give nothing rather than a partial value.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::string check_sixel(std::string_view image, const Rows& wanted) {
  const Screen& expected = wanted.picture;
  // Checks the 7-bit forms of the introducer and terminator; what lies between is left to
  // libsixel.
  if (!image.starts_with("\x1bP") || !image.ends_with("\x1b\\")) return "not a DCS string";
  sixel_allocator_t* allocator = nullptr;
  if (SIXEL_FAILED(
          sixel_allocator_new(&allocator, std::malloc, std::calloc, std::realloc, std::free))) {
    return "libsixel: no allocator";
  }
  // A copy, because the decoder takes a pointer to bytes it could write to.
  std::string bytes(image);
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int width = 0;
  int height = 0;
  int colours = 0;
  std::uint32_t picture_rows = 0;
  // The raw decoder returns one palette index a pixel and the palette apart, three bytes an entry.
  // That allows two separate checks: the right register at each pixel, then the right colour in
  // each register used.
  const SIXELSTATUS status = sixel_decode_raw(reinterpret_cast<unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &pixels, &width,
                                              &height, &palette, &colours, allocator);
  // From here on failures are gathered in `error` instead of returned, so that each path reaches
  // the frees at the end. The loops below test it in their conditions and so do nothing after a
  // failure.
  std::string error;
  if (SIXEL_FAILED(status)) {
    error = "libsixel: status " + std::to_string(status);
  } else {
    error = check_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                       wanted, &picture_rows);
  }
  // The picture's area register by register, then the padding all in the one register.
  std::array<bool, platform::dac_entries> used{};
  std::array<platform::DacEntry, platform::dac_entries> registers = expected.dac;
  const auto image_width = static_cast<std::uint32_t>(width);
  const auto image_height = static_cast<std::uint32_t>(height);
  // If decoding or the size check failed, `error` is set and the pixels are never read.
  for (std::uint32_t y = 0; error.empty() && y < picture_rows; ++y) {
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      const std::uint8_t index = pixels[std::size_t{y} * image_width + x];
      const std::uint8_t wanted_index = expected.at(x, wanted.from + y);
      if (index != wanted_index) {
        error = "register " + std::to_string(index) + " for index " + std::to_string(wanted_index) +
                at_pixel(x, wanted.from + y);
        break;
      }
      // Collects the registers the picture's area uses, for the choice of the padding register and
      // for the palette check.
      used[index] = true;
    }
  }
  // Without padding no black register is asked for: marking one as used would demand that an image
  // define a colour it never shows.
  if (error.empty() && (image_width != expected.width || image_height != picture_rows)) {
    const std::uint8_t black = padding_register(registers, used);
    for (std::uint32_t y = 0; error.empty() && y < image_height; ++y) {
      for (std::uint32_t x = y < picture_rows ? expected.width : 0; x < image_width; ++x) {
        const std::uint8_t index = pixels[std::size_t{y} * image_width + x];
        if (index != black) {
          error = "register " + std::to_string(index) + " in the padding, not " +
                  std::to_string(black) + at_pixel(x, wanted.from + y);
          break;
        }
      }
    }
    // The padding's register now has its colour checked as well, against `registers`, where
    // padding_register may have made it black.
    used[black] = true;
  }
  for (std::size_t index = 0; error.empty() && index < used.size(); ++index) {
    if (!used[index]) continue;
    // Must come before the palette is read, which holds only `colours` entries.
    if (index >= static_cast<std::size_t>(colours)) {
      error =
          "register " + std::to_string(index) + " past the palette's " + std::to_string(colours);
      break;
    }
    const platform::DacEntry& entry = registers[index];
    const std::array<std::uint8_t, 3> components{entry.red, entry.green, entry.blue};
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint8_t shown = palette[index * 3 + c];
      const std::optional<int> percent = libsixel_percent(shown);
      // What xterm shows for that percent, against the component as the snapshot widens it.
      const int off =
          percent ? std::abs(display::sixel_percent_to_8bit(static_cast<std::uint8_t>(*percent)) -
                             platform::dac_to_8bit(components[c]))
                  : 256;
      // One step of difference is allowed, as a percent is coarser than 8 bits and rounding can
      // move the value. A byte that no percent yields gets 256, more than two 8-bit values can
      // differ by, and so fails whatever the component.
      if (off > 1) {
        error = "register " + std::to_string(index) + " component " + std::to_string(c) + " is " +
                std::to_string(shown) + " for the DAC's " + std::to_string(components[c]);
        break;
      }
    }
  }
  // The buffers go back through the allocator they came from, so it must be released last.
  sixel_allocator_free(allocator, pixels);
  sixel_allocator_free(allocator, palette);
  sixel_allocator_unref(allocator);
  return error;
}

std::string check_kitty(std::string_view image, const Rows& wanted) {
  // The most payload the kitty protocol allows in one chunk.
  constexpr std::size_t chunk_limit = 4096;
  std::string payload;
  bool first = true;
  // Starts true so that the first chunk is accepted; after that each chunk's m says whether
  // another may follow.
  bool more = true;
  while (!image.empty()) {
    if (!more) return "bytes after the last chunk";
    if (!image.starts_with("\x1b_G")) return "a chunk that is not an APC G sequence";
    const std::size_t end = image.find("\x1b\\");
    if (end == std::string_view::npos) return "a chunk without its terminator";
    // Skips the three bytes ESC _ G and stops before the terminator, leaving keys, semicolon and
    // payload.
    const std::string_view chunk = image.substr(3, end - 3);
    image.remove_prefix(end + 2);
    const std::size_t semicolon = chunk.find(';');
    if (semicolon == std::string_view::npos) return "a chunk without its payload";
    const std::string_view keys = chunk.substr(0, semicolon);
    const std::string_view data = chunk.substr(semicolon + 1);
    // Only the first chunk must carry these: transmit and display at once, with the data a PNG.
    if (first && !(keys.find("a=T") != std::string_view::npos &&
                   keys.find("f=100") != std::string_view::npos)) {
      return "a first chunk without a=T,f=100: " + std::string(keys);
    }
    // m has to be the last key. Requiring m=0 otherwise makes a final chunk say so openly, also
    // when it is the only one.
    more = keys.ends_with("m=1");
    if (!more && !keys.ends_with("m=0")) return "a chunk without m: " + std::string(keys);
    if (data.size() > chunk_limit) return "a chunk of " + std::to_string(data.size());
    // The last chunk is free of this rule here; base64_decode checks the length of the joined
    // payload.
    if (more && data.size() % 4 != 0) return "a chunk cut inside a base64 group";
    payload += data;
    first = false;
  }
  // Tested before `more`, which is still true when there was no input at all.
  if (first) return "no chunk";
  if (more) return "the transfer left open";
  std::vector<std::uint8_t> png;
  if (std::string error = base64_decode(payload, png); !error.empty()) return error;
  return check_png(png, wanted);
}

std::string check_iterm2(std::string_view image, const Rows& wanted) {
  constexpr std::string_view begin = "\x1b]1337;File=";
  // Only BEL is accepted as the terminator here, though TerminalParser also ends an OSC at ST.
  if (!image.starts_with(begin) || !image.ends_with("\a")) return "not an OSC 1337 File sequence";
  image.remove_prefix(begin.size());
  image.remove_suffix(1);
  // The first colon parts arguments from payload, so no argument value may contain one.
  const std::size_t colon = image.find(':');
  if (colon == std::string_view::npos) return "no payload";
  std::string_view arguments = image.substr(0, colon);
  std::vector<std::uint8_t> png;
  if (std::string error = base64_decode(image.substr(colon + 1), png); !error.empty()) return error;
  std::optional<std::uint32_t> size;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool shown_inline = false;
  while (!arguments.empty()) {
    // The last argument has no semicolon after it; both uses of std::min stop at the end of the
    // text, so it is taken whole and the loop then ends.
    const std::size_t semicolon = std::min(arguments.find(';'), arguments.size());
    const std::string_view argument = arguments.substr(0, semicolon);
    arguments.remove_prefix(std::min(semicolon + 1, arguments.size()));
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return "an argument without a value";
    const std::string_view key = argument.substr(0, equals);
    std::string_view value = argument.substr(equals + 1);
    if (key == "inline") {
      // Any value but "1" counts as not inline, and so does a missing argument.
      shown_inline = value == "1";
    } else if (key == "size") {
      size = number(value);
    } else if (key == "width" || key == "height") {
      // The unit is required, since a bare number means character cells in this protocol.
      if (!value.ends_with("px")) return "a " + std::string(key) + " not in pixels";
      value.remove_suffix(2);
      (key == "width" ? width : height) = number(value);
    }
  }
  if (!shown_inline) return "not shown inline";
  // An absent or malformed size is an empty optional, which equals no number, so it fails here
  // too. The comparison of width and height below works the same way.
  if (size != png.size()) return "a size that is not the payload's";
  std::uint32_t rows = 0;
  Rows counted = wanted;
  counted.rows = &rows;
  if (std::string error = check_png(png, counted); !error.empty()) return error;
  const auto [png_width, png_height] = png_size(png);
  if (width != png_width || height != png_height) return "a size unlike the PNG's";
  if (wanted.rows != nullptr) *wanted.rows = rows;
  return {};
}

}  // namespace

std::string check_sixel_image(std::string_view image, const Screen& expected) {
  // Just the picture is given: start at row 0, no padding, and no `rows`, so the height must match
  // exactly.
  return check_sixel(image, {expected});
}

std::string check_padded_sixel_image(std::string_view image, const Screen& expected,
                                     std::uint32_t padded_width, std::uint32_t cell_height) {
  // `rows` stays null, so the image must show the entire picture and reach the end of its last
  // cell row.
  return check_sixel(image, {expected, 0, nullptr, padded_width, cell_height});
}

std::string check_kitty_image(std::string_view image, const Screen& expected) {
  return check_kitty(image, {expected});
}

std::string check_iterm2_image(std::string_view image, const Screen& expected) {
  return check_iterm2(image, {expected});
}

// Simulates a stream that stops after each byte of the frame and is then closed. The closing bytes
// must bring the parser to rest from wherever the cut left it, or later output would be swallowed
// by an unfinished sequence.
std::string check_cuts(const display::Frame& frame, std::string_view close) {
  // The complete frame has to end at rest by itself, without the close; the loop below covers only
  // the proper cuts.
  TerminalParser uncut;
  uncut.feed(frame.bytes);
  if (!uncut.at_rest()) return "the frame itself does not end at rest";
  const std::string reset(display::reset_attributes);
  TerminalParser sent;
  // Most cuts of a long payload find the parser as the cut before did: the close's outcome is
  // worked out again only where the parser's state or the bytes that close it differ.
  std::optional<TerminalParser> last_sent;
  bool last_inside = false;
  TerminalParser closed;
  for (std::size_t cut = 1; cut < frame.bytes.size(); ++cut) {
    // Adds one byte per turn, so `sent` has seen exactly `cut` bytes. This must come before the
    // skip below, or a skipped cut would lose its byte.
    sent.feed(std::string_view(frame.bytes).substr(cut - 1, 1));
    // Strictly between the ends: at image_begin no image byte has gone out yet, and at image_end
    // the image is complete, so neither needs the close.
    const bool inside = cut > frame.image_begin && cut < frame.image_end;
    if (last_sent == sent && last_inside == inside) continue;
    last_sent = sent;
    last_inside = inside;
    // Works on a copy, so the closing bytes never reach the parser that goes on through the frame.
    closed = sent;
    if (inside) closed.feed(close);
    closed.feed(reset);
    if (!closed.at_rest()) {
      return "cut after " + std::to_string(cut) + " of " + std::to_string(frame.bytes.size()) +
             " bytes, the close leaves state " + std::to_string(static_cast<int>(closed.state())) +
             (closed.kitty_transfer_open() ? " with a kitty transfer open" : "");
    }
  }
  return {};
}

namespace {

// The background a cell is printed on: the terminal's own (no colour set, or reset), the
// monitor's black (index 16 of the 256 colours), or any other.
enum class Background { terminal, black, other };

// The cells that printed text covers, as a terminal of `cells` puts it: each character one cell,
// cursor moves, and colours that must be well-formed. For each cell, how many times it is
// printed, and whether every time as a space on the background `blank` asks for.
class CellPrinter {
 public:
  // Cells start as blank although nothing was printed on them, so blank() means something only
  // where printed() is not zero.
  explicit CellPrinter(Extent cells)
      : cells_(cells),
        printed_(std::size_t{cells.width} * cells.height),
        blank_(std::size_t{cells.width} * cells.height, true) {}

  std::string print(std::string_view bytes);
  std::uint32_t printed(std::uint32_t row, std::uint32_t column) const {
    return printed_[std::size_t{row} * cells_.width + column];
  }
  bool blank(std::uint32_t row, std::uint32_t column) const {
    return blank_[std::size_t{row} * cells_.width + column];
  }
  // Whether any colour, of text or background, was set.
  bool coloured() const { return coloured_; }
  // Call it before print: each character is compared with this background as it is put down, not
  // afterwards.
  void blank_on(Background background) { blank_background_ = background; }

 private:
  std::string sequence(std::string_view parameters, std::string_view intermediates, char final);
  void set_graphics(std::string_view parameters);
  std::string put_cell(bool space);

  Extent cells_;
  std::vector<std::uint32_t> printed_;
  std::vector<bool> blank_;
  Background blank_background_ = Background::black;
  Background background_ = Background::terminal;
  bool coloured_ = false;
  // The cursor counts from 0, while the sequences that move it count from 1.
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
};

// Gives at least one value: empty text is a single 0, the default a terminal assumes. A part that
// is no number becomes an empty optional for the caller to refuse, so "1;;x" gives 1, 0 and
// nothing.
std::vector<std::optional<std::uint32_t>> split_parameters(std::string_view parameters) {
  std::vector<std::optional<std::uint32_t>> values;
  while (true) {
    const std::size_t semicolon = std::min(parameters.find(';'), parameters.size());
    const std::string_view one = parameters.substr(0, semicolon);
    values.push_back(one.empty() ? std::optional<std::uint32_t>(0) : number(one));
    if (semicolon == parameters.size()) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return values;
}

std::string check_sgr(std::string_view parameters) {
  const auto values = split_parameters(parameters);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) return "an SGR parameter that is not a number: " + std::string(parameters);
    const std::uint32_t v = *values[i];
    if (v == 38 || v == 48) {
      // How many values follow this one; tested before any of them is read.
      const std::size_t left = values.size() - i - 1;
      if (left >= 2 && values[i + 1] == 5u && values[i + 2] && *values[i + 2] <= 255) {
        // Steps over the values that belong to the colour, and the loop adds one more. In
        // "38;5;16;1" the next value looked at is the 1 at index 3; without the step the 5 and the
        // 16 would be read as attributes.
        i += 2;
        continue;
      }
      // The direct form needs four more values, the 2 and then red, green and blue, each at most
      // 255.
      if (left >= 4 && values[i + 1] == 2u) {
        for (std::size_t c = i + 2; c < i + 5; ++c) {
          if (!values[c] || *values[c] > 255) return "a direct colour out of range";
        }
        i += 4;
        continue;
      }
      return "an extended colour without its values: " + std::string(parameters);
    }
    // 38 and 48 are missing from these ranges because they were dealt with above.
    const bool known = v <= 9 || (v >= 21 && v <= 29) || (v >= 30 && v <= 37) || v == 39 ||
                       (v >= 40 && v <= 47) || v == 49 || (v >= 90 && v <= 97) ||
                       (v >= 100 && v <= 107);
    if (!known) return "an SGR parameter " + std::to_string(v);
  }
  return {};
}

std::string CellPrinter::sequence(std::string_view parameters, std::string_view intermediates,
                                  char final) {
  if (!intermediates.empty()) return "a control sequence with intermediates";
  if (final == 'm') {
    // Must come first: set_graphics reads values and looks ahead without checks of its own.
    std::string error = check_sgr(parameters);
    if (error.empty()) set_graphics(parameters);
    return error;
  }
  if (parameters.find_first_of("<=>?:") != std::string_view::npos) {
    return "a control sequence with private parameters";
  }
  const auto values = split_parameters(parameters);
  for (const auto& value : values) {
    if (!value) return "a parameter that is not a number";
  }
  if (final == 'H') {
    if (values.size() > 2) return "a cursor position with 3 parameters";
    // A 0 or an absent parameter means 1, so "H" alone goes to the top-left cell and "3;5H" to
    // row_ 2, column_ 4.
    const std::uint32_t row = std::max<std::uint32_t>(*values[0], 1);
    const std::uint32_t column = values.size() > 1 ? std::max<std::uint32_t>(*values[1], 1) : 1;
    if (row > cells_.height || column > cells_.width) return "the cursor off the terminal";
    row_ = row - 1;
    column_ = column - 1;
  } else if (final == 'C') {
    if (values.size() != 1) return "a cursor forward with several parameters";
    // Not bounded here; a cursor beyond the edge is reported by put_cell once something is printed
    // there.
    column_ += std::max<std::uint32_t>(*values[0], 1);
  } else if (final == 'J') {
    // The erase is accepted but counts as printing no cell, so a clear still has to print them
    // all.
    if (values.size() != 1 || *values[0] != 2) return "an erase other than the whole screen";
  } else {
    return std::string("a control sequence ending in ") + final;
  }
  return {};
}

// Parameters check_sgr found well-formed.
void CellPrinter::set_graphics(std::string_view parameters) {
  const auto values = split_parameters(parameters);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t v = *values[i];
    if (v == 0 || v == 49) {
      background_ = Background::terminal;
    } else if (v == 38 || v == 48) {
      coloured_ = true;
      // The two forms differ in length: 2 further values for an index, 4 for a direct colour.
      const bool indexed = values[i + 1] == 5u;
      // 38 leaves the background alone. "48;5;16" is the black that blank cells may ask for, while
      // "48;5;0" and "48;2;0;0;0" count as other, however dark they look.
      if (v == 48)
        background_ = indexed && values[i + 2] == 16u ? Background::black : Background::other;
      i += indexed ? 2 : 4;
    } else if ((v >= 30 && v <= 37) || v == 39 || (v >= 90 && v <= 97)) {
      coloured_ = true;
    } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
      coloured_ = true;
      background_ = Background::other;
    } else if (v == 7) {
      // Reversed, the text's colour is the background.
      background_ = Background::other;
    }
  }
}

std::string CellPrinter::put_cell(bool space) {
  // There is no wrapping: after the last column the cursor stands one past it, and another
  // character without a move is an error.
  if (row_ >= cells_.height || column_ >= cells_.width) {
    return "a character printed off the terminal, at cell " + std::to_string(row_) + "," +
           std::to_string(column_);
  }
  const std::size_t at = std::size_t{row_} * cells_.width + column_;
  ++printed_[at];
  // Never set back to true, so one print with a glyph or on another background spoils the cell for
  // good.
  if (!space || background_ != blank_background_) blank_[at] = false;
  ++column_;
  return {};
}

// Accepts a narrow set of output: CSI sequences, carriage return, line feed and UTF-8 text.
// Anything else is an error, which shows up stray bytes. Cursor, background and tallies carry over
// from one call to the next.
std::string CellPrinter::print(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == 0x1b) {
      if (at + 1 >= bytes.size() || bytes[at + 1] != '[') return "an escape that is not a CSI";
      std::size_t end = at + 2;
      const std::size_t parameters = end;
      while (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x3f) ++end;
      const std::size_t intermediates = end;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2f) ++end;
      // Also catches a sequence that the end of the bytes cuts off.
      if (end >= bytes.size() || bytes[end] < 0x40 || bytes[end] > 0x7e) {
        return "a control sequence without a final byte at " + std::to_string(at);
      }
      std::string error = sequence(bytes.substr(parameters, intermediates - parameters),
                                   bytes.substr(intermediates, end - intermediates), bytes[end]);
      if (!error.empty()) return error;
      at = end + 1;
    } else if (byte == '\r') {
      column_ = 0;
      ++at;
    } else if (byte == '\n') {
      // Moves down and keeps the column; only a carriage return goes back to column 0.
      ++row_;
      ++at;
    } else if (byte < 0x20 || byte == 0x7f) {
      return "a control character " + std::to_string(byte);
    } else {
      // One character of UTF-8: a lead byte and its continuation bytes.
      const std::size_t length = byte < 0x80             ? 1
                                 : (byte & 0xe0) == 0xc0 ? 2
                                 : (byte & 0xf0) == 0xe0 ? 3
                                 : (byte & 0xf8) == 0xf0 ? 4
                                                         : 0;
      // Length 0 stands for a byte that cannot begin a character, such as a stray continuation
      // byte.
      if (length == 0 || at + length > bytes.size()) return "a character that is not UTF-8";
      for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xc0) != 0x80) {
          return "a character that is not UTF-8";
        }
      }
      // Only the ASCII space counts as blank; other characters, block glyphs included, do not.
      if (std::string error = put_cell(length == 1 && byte == ' '); !error.empty()) return error;
      at += length;
    }
  }
  return {};
}

// The cell rows of a picture of `cells` rows that show some of the screen rows first..end-1 of
// `height`, where each cell row shows `unit` rows of pixels of a picture `cells` * `unit` high.
std::vector<bool> rows_showing(std::uint32_t first, std::uint32_t end, std::uint32_t height,
                               std::uint32_t cells, std::uint32_t unit) {
  std::vector<bool> showing(cells, false);
  // Goes through pixel rows and not cell rows, as one cell row can show several screen rows. With
  // 2 cells of 8 rows, y runs from 0 to 15, and a match at y = 9 marks cell row 1.
  const std::uint32_t pixels = cells * unit;
  for (std::uint32_t y = 0; y < pixels; ++y) {
    const std::uint32_t from = display::nearest_source(y, pixels, height);
    if (from >= first && from < end) showing[y / unit] = true;
  }
  return showing;
}

// Refuses empty places as well as those that stick out, so the later tests for cells inside the
// place cover at least one cell.
std::string check_place(const display::Placement& place, const display::TerminalSize& size) {
  if (place.cells.width == 0 || place.cells.height == 0 ||
      place.column + place.cells.width > size.cells.width ||
      place.row + place.cells.height > size.cells.height) {
    return "a place off the terminal";
  }
  return {};
}

// The clear: every cell of the terminal printed once, as a space on the monitor's black; on a
// terminal without colours, a plain space with no colour set at all. Kitty's clear deletes its
// images first.
std::string check_clear(display::PixelMode mode, std::string_view clear, Extent cells,
                        bool colours) {
  if (mode == display::PixelMode::kitty) {
    if (!clear.starts_with("\x1b_G")) return "clear: kitty's images not deleted first";
    const std::size_t end = clear.find("\x1b\\");
    if (end == std::string_view::npos) return "clear: a kitty command without its terminator";
    // Skips one command, whose keys are not looked at; a second one would be refused by
    // CellPrinter as an escape that is not a CSI.
    clear.remove_prefix(end + 2);
  }
  CellPrinter printer(cells);
  printer.blank_on(colours ? Background::black : Background::terminal);
  if (std::string error = printer.print(clear); !error.empty()) return "clear: " + error;
  // A colour set and then reset would still leave every cell blank on the terminal's background,
  // so this is asked separately.
  if (!colours && printer.coloured()) return "clear: a colour set on a terminal without colours";
  for (std::uint32_t row = 0; row < cells.height; ++row) {
    for (std::uint32_t column = 0; column < cells.width; ++column) {
      const std::string cell = std::to_string(row) + "," + std::to_string(column);
      // Goes before the blank test, because a cell never printed still counts as blank.
      if (printer.printed(row, column) != 1) {
        return "clear: cell " + cell + " printed " + std::to_string(printer.printed(row, column)) +
               " times";
      }
      if (!printer.blank(row, column)) {
        return "clear: cell " + cell + " not a space on " +
               (colours ? "the monitor's black" : "the terminal's background");
      }
    }
  }
  return {};
}

// The symbols: the clear as check_clear says, on a terminal with colours when the picture sets
// any; then the rest of the whole frame fills every cell of the place once and nothing else; a
// band fills whole rows of the place, once each, among them every row that shows the band's
// screen rows.
std::string check_symbol_frames(display::TerminalEncoder& encoder, const Screen& screen,
                                const display::TerminalSize& size, const display::Layout& layout,
                                const display::Frame& whole, std::size_t clear_size,
                                std::uint32_t first_row, std::uint32_t end_row) {
  const display::Placement& place = layout.place;
  // The picture is printed before the clear is checked, since its use of colours decides which
  // kind of clear is due.
  CellPrinter printer(size.cells);
  if (std::string error = printer.print(std::string_view(whole.bytes).substr(clear_size));
      !error.empty()) {
    return "whole: " + error;
  }
  if (std::string error = check_clear(display::PixelMode::symbols,
                                      std::string_view(whole.bytes).substr(0, clear_size),
                                      size.cells, printer.coloured());
      !error.empty()) {
    return "whole: " + error;
  }
  for (std::uint32_t row = 0; row < size.cells.height; ++row) {
    for (std::uint32_t column = 0; column < size.cells.width; ++column) {
      const bool inside = row >= place.row && row < place.row + place.cells.height &&
                          column >= place.column && column < place.column + place.cells.width;
      // Exactly once inside the place and not at all outside it, so gaps, overlaps and spills are
      // all caught.
      if (printer.printed(row, column) != (inside ? 1u : 0u)) {
        return "whole: cell " + std::to_string(row) + "," + std::to_string(column) + " printed " +
               std::to_string(printer.printed(row, column)) + " times";
      }
    }
  }
  const std::optional<display::Frame> band = encoder.band(screen, layout, first_row, end_row);
  // An encoder may decline a band; there is then nothing more to check.
  if (!band) return {};
  CellPrinter band_printer(size.cells);
  if (std::string error = band_printer.print(band->bytes); !error.empty()) return "band: " + error;
  // Each cell row stands for 8 pixel rows of the picture here.
  const std::vector<bool> showing =
      rows_showing(first_row, end_row, screen.height, place.cells.height, 8);
  for (std::uint32_t row = 0; row < size.cells.height; ++row) {
    const bool in_place = row >= place.row && row < place.row + place.cells.height;
    // The row's first cell in the place sets the count for the others: a band prints a cell row in
    // full or leaves it out.
    const std::uint32_t first_cell = band_printer.printed(row, place.column);
    for (std::uint32_t column = 0; column < size.cells.width; ++column) {
      const bool inside =
          in_place && column >= place.column && column < place.column + place.cells.width;
      const std::uint32_t times = band_printer.printed(row, column);
      if ((inside ? times != first_cell : times != 0) || times > 1) {
        return "band: cell " + std::to_string(row) + "," + std::to_string(column) + " printed " +
               std::to_string(times) + " times";
      }
    }
    // Rows beyond those needed are allowed, a needed one left out is not.
    if (in_place && showing[row - place.row] && first_cell == 0) {
      return "band: cell row " + std::to_string(row) + " shows the band's rows but is not printed";
    }
  }
  return check_cuts(*band, encoder.interrupted_close());
}

// Sixel and iTerm2 images are padded with black to the whole cells of the picture's place;
// kitty's PNGs are the picture alone.
Rows padded_rows(display::PixelMode mode, const display::Layout& layout, Rows rows) {
  if (mode == display::PixelMode::sixels || mode == display::PixelMode::iterm2) {
    // The place's width in pixels: 5 cells of 8 pixels ask for an image 40 wide, even if the
    // picture is narrower.
    rows.padded_width = layout.place.cells.width * layout.cell.width;
    rows.cell_height = layout.cell.height;
  }
  return rows;
}

std::string check_picture(display::PixelMode mode, std::string_view image, const Rows& wanted) {
  switch (mode) {
    case display::PixelMode::sixels:
      return check_sixel(image, wanted);
    case display::PixelMode::kitty:
      return check_kitty(image, wanted);
    case display::PixelMode::iterm2:
      return check_iterm2(image, wanted);
    default:
      return "not a pixel protocol";
  }
}

// A band of a pixel protocol: the cursor at the first of whole cell rows of the picture, the
// image those rows of the expected picture to the picture's bottom or a cell row's, and among
// them every pixel row that shows the band's screen rows.
std::string check_pixel_band(display::PixelMode mode, const display::Frame& band,
                             const display::Layout& layout, const Screen& picture,
                             const Screen& screen, std::uint32_t first_row, std::uint32_t end_row) {
  const std::string_view bytes(band.bytes);
  if (!bytes.starts_with("\x1b[")) return "band: no cursor position first";
  const std::size_t h = bytes.find('H');
  const std::size_t semicolon = bytes.find(';');
  // A missing semicolon is npos, which is greater than h, so it is refused by the same test. The H
  // must also come before the image, or it would be a byte of the payload.
  if (h == std::string_view::npos || semicolon > h || h >= band.image_begin) {
    return "band: no cursor position first";
  }
  // In "ESC[4;7H" the semicolon is at 3 and the H at 5, giving "4" and "7".
  const std::optional<std::uint32_t> row = number(bytes.substr(2, semicolon - 2));
  const std::optional<std::uint32_t> column =
      number(bytes.substr(semicolon + 1, h - semicolon - 1));
  // The sequence counts from 1 and the layout from 0. Refusing rows above the place also keeps the
  // subtraction below from going under zero.
  if (!row || !column || *row < layout.place.row + 1 || *column != layout.place.column + 1) {
    return "band: the cursor outside the picture's place";
  }
  // With the place at row 2 and cells 16 high, a cursor at row 5 is two cell rows down, so the
  // image starts at picture row 32. The product is taken in 64 bits.
  const std::uint64_t from = std::uint64_t{*row - 1 - layout.place.row} * layout.cell.height;
  if (from >= picture.height) return "band: below the picture";
  // The band's height is what its own image says; it ends at a cell row or the picture's end.
  std::uint32_t rows = 0;
  if (std::string error = check_picture(
          mode, bytes.substr(band.image_begin, band.image_end - band.image_begin),
          padded_rows(mode, layout, {picture, static_cast<std::uint32_t>(from), &rows}));
      !error.empty()) {
    return "band: " + error;
  }
  // Matters for kitty, whose images carry no padding: for the padded modes check_size has already
  // asked for whole cell rows.
  if (from + rows != picture.height && rows % layout.cell.height != 0) {
    return "band: an image that ends inside a cell row";
  }
  // Asks which screen row each picture row shows, so scaling up or down needs no case of its own.
  // The band may send more rows than needed, but must include all of these.
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint32_t shows = display::nearest_source(y, picture.height, screen.height);
    if (shows >= first_row && shows < end_row && (y < from || y >= from + rows)) {
      return "band: picture row " + std::to_string(y) + " shows the band's rows but is not sent";
    }
  }
  return {};
}

}  // namespace

std::string check_encoder(const display::TerminalProtocol& protocol,
                          display::TerminalEncoder& encoder, const Screen& screen,
                          const display::TerminalSize& size, std::uint32_t first_row,
                          std::uint32_t end_row, bool over) {
  const display::Layout layout = encoder.layout(screen, size);
  if (std::string error = check_place(layout.place, size); !error.empty()) return error;

  // The whole frame as the terminal display puts it together.
  const display::WholePicture drawn = encoder.whole(screen, layout, over);
  const std::string clear = encoder.clear(size.cells);
  // The offsets mark where the image's bytes begin and end, which tells check_cuts at which cuts
  // the encoder's close has to be sent.
  display::Frame whole;
  whole.bytes = clear + display::move_to(layout.place.row, layout.place.column);
  whole.image_begin = whole.bytes.size();
  whole.bytes += drawn.picture;
  whole.image_end = whole.bytes.size();
  whole.bytes += display::reset_attributes;
  whole.bytes += drawn.after;
  if (std::string error = check_cuts(whole, encoder.interrupted_close()); !error.empty()) {
    return "whole: " + error;
  }

  // Symbol pictures are printed text with no image to decode, so they are checked by cells and
  // leave here.
  if (protocol.mode == display::PixelMode::symbols) {
    return check_symbol_frames(encoder, screen, size, layout, whole, clear.size(), first_row,
                               end_row);
  }
  if (std::string error = check_clear(protocol.mode, clear, size.cells, true); !error.empty()) {
    return "whole: " + error;
  }
  // Must hold before the picture is checked, since the padded sizes assume that it fits in its
  // place. The products are taken in 64 bits.
  if (layout.picture.width > std::uint64_t{layout.place.cells.width} * layout.cell.width ||
      layout.picture.height > std::uint64_t{layout.place.cells.height} * layout.cell.height) {
    return "a picture larger than its place";
  }
  // Scaled once and used for both the whole frame and the band, so the two are held to the same
  // pixels.
  const Screen picture = expected_picture(screen, layout.picture);
  if (std::string error = check_picture(protocol.mode, drawn.picture,
                                        padded_rows(protocol.mode, layout, {picture}));
      !error.empty()) {
    return "whole: " + error;
  }
  const std::optional<display::Frame> band = encoder.band(screen, layout, first_row, end_row);
  if (!band) return {};
  if (std::string error =
          check_pixel_band(protocol.mode, *band, layout, picture, screen, first_row, end_row);
      !error.empty()) {
    return error;
  }
  // A band is sent by itself, so it has to survive being cut just as the whole frame does.
  if (std::string error = check_cuts(*band, encoder.interrupted_close()); !error.empty()) {
    return "band: " + error;
  }
  return {};
}

}  // namespace oracle
