#include "display/terminal/sixel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "display/pixels.h"
#include "display/terminal/pixel_images.h"
#include "display/terminal/terminal_protocols.h"
#include "platform/terminal.h"

namespace display {

namespace {

// A sixel is a column of six pixels: the image goes in bands of that height.
constexpr std::uint32_t band_rows = 6;

// '?' is the sixel with no pixel set.
constexpr char empty_sixel = '?';

void append_number(std::string& out, std::uint32_t n) {
  std::array<char, 10> digits{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) out += digits[--count];
}

// `count` copies of one sixel: a repeat introducer where it is shorter than the copies.
void append_run(std::string& out, char sixel, std::uint32_t count) {
  if (count > 3) {
    out += '!';
    append_number(out, count);
    out += sixel;
  } else {
    out.append(count, sixel);
  }
}

}  // namespace

std::uint8_t sixel_percent(std::uint8_t component) {
  const int wanted = dac_to_8bit(static_cast<std::uint8_t>(component & 0x3f));
  std::uint8_t best = 0;
  int best_error = 256;
  for (int percent = 0; percent <= 100; ++percent) {
    const int error = std::abs(sixel_percent_to_8bit(static_cast<std::uint8_t>(percent)) - wanted);
    if (error < best_error) {
      best = static_cast<std::uint8_t>(percent);
      best_error = error;
    }
  }
  return best;
}

std::string sixel_image(const platform::Screen& screen, Extent size, Extent canvas) {
  const platform::Screen scaled = padded_with_black(scaled_screen(screen, size), canvas);
  if (scaled.width == 0 || scaled.height == 0) return {};

  std::array<bool, dac_entries> used{};
  for (const std::uint8_t index : scaled.pixels) used[index] = true;
  const std::array<DacEntry, dac_entries>& registers = scaled.dac;
  const std::uint32_t width = scaled.width;
  const std::uint32_t height = scaled.height;

  std::string out;
  // A rough guess at the size, so that the string grows seldom: a byte or two a sixel column for
  // a few colours a band.
  out.reserve(std::size_t{width} * (height / band_rows + 1) * 2 + 4096);
  // P2 = 1: pixels the image does not set keep what is under them. Every pixel of the canvas is
  // set, so nothing is filled with a background colour first.
  out += "\x1bP0;1;0q\"1;1;";
  append_number(out, width);
  out += ';';
  append_number(out, height);
  for (std::size_t i = 0; i < dac_entries; ++i) {
    if (!used[i]) continue;
    const DacEntry& entry = registers[i];
    out += '#';
    append_number(out, static_cast<std::uint32_t>(i));
    out += ";2;";
    append_number(out, sixel_percent(entry.red));
    out += ';';
    append_number(out, sixel_percent(entry.green));
    out += ';';
    append_number(out, sixel_percent(entry.blue));
  }

  // Per band: for each colour in it, the bits of its pixels in every column and the span of
  // columns it touches, so that a colour in a corner costs its corner only.
  std::vector<std::uint8_t> bits(dac_entries * std::size_t{width}, 0);
  std::array<std::uint32_t, dac_entries> first{};
  std::array<std::uint32_t, dac_entries> last{};
  std::array<bool, dac_entries> in_band{};
  std::vector<std::uint8_t> colours;
  colours.reserve(dac_entries);
  for (std::uint32_t top = 0; top < height; top += band_rows) {
    const std::uint32_t rows = std::min(band_rows, height - top);
    colours.clear();
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::uint8_t* line = &scaled.pixels[std::size_t{top + row} * width];
      const auto bit = static_cast<std::uint8_t>(1u << row);
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t c = line[x];
        if (!in_band[c]) {
          in_band[c] = true;
          colours.push_back(c);
          first[c] = x;
          last[c] = x;
        } else {
          first[c] = std::min(first[c], x);
          last[c] = std::max(last[c], x);
        }
        bits[std::size_t{c} * width + x] |= bit;
      }
    }
    for (std::size_t n = 0; n < colours.size(); ++n) {
      const std::uint8_t c = colours[n];
      // Each colour starts again at the band's left edge: '$' goes back there.
      if (n != 0) out += '$';
      out += '#';
      append_number(out, c);
      std::uint8_t* column = &bits[std::size_t{c} * width];
      append_run(out, empty_sixel, first[c]);
      char run_sixel = 0;
      std::uint32_t run = 0;
      for (std::uint32_t x = first[c]; x <= last[c]; ++x) {
        const char sixel = static_cast<char>(empty_sixel + column[x]);
        column[x] = 0;
        if (sixel == run_sixel) {
          ++run;
          continue;
        }
        append_run(out, run_sixel, run);
        run_sixel = sixel;
        run = 1;
      }
      append_run(out, run_sixel, run);
      in_band[c] = false;
    }
    // '-' starts the next band; the last one needs none.
    if (top + band_rows < height) out += '-';
  }
  out += "\x1b\\";
  return out;
}

namespace {

// The cell rows a sixel image `height` pixels high reaches down to, counted from its first, in a
// terminal that takes its last band as six rows whatever the image's height says (Konsole 22.12
// does, and moves the cursor below them): a row more than the image's own cells, at times.
std::uint32_t rows_reached(std::uint32_t height, std::uint32_t cell_height) {
  return cells_for(cells_for(height, band_rows) * band_rows, cell_height);
}

class SixelEncoder final : public TerminalEncoder {
 public:
  SixelEncoder(Extent limit, bool whole_last_band)
      : limit_(limit), whole_last_band_(whole_last_band) {}

  // A sixel image that reaches the last row scrolls the screen up, so the last row stays free;
  // where the terminal takes the last band whole, free of that band too; and a terminal drops an
  // image larger than it keeps, whole.
  Layout layout(const Screen& screen, const TerminalSize& size) const override {
    const std::uint32_t rows = size.cells.height;
    const Layout within = pixel_layout(screen, size, std::max<std::uint32_t>(rows - 1, 1), limit_);
    if (!whole_last_band_ || rows <= 2) return within;
    const std::uint32_t bottom =
        within.place.row + rows_reached(whole_cells(within).height, within.cell.height);
    if (bottom < rows) return within;
    return pixel_layout(screen, size, rows - 2, limit_);
  }

  WholePicture whole(const Screen& screen, const std::optional<Layout>& layout,
                     bool /*over*/) override {
    WholePicture drawn;
    if (layout) {
      const Extent canvas = whole_cells(*layout);
      drawn.picture = sixel_image(screen, layout->picture, canvas);
      drawn.after = black_beside(*layout, 0, layout->place.cells.height,
                                 rows_reached(canvas.height, layout->cell.height));
    }
    return drawn;
  }

  std::optional<Frame> band(const Screen& screen, const Layout& layout, std::uint32_t first_row,
                            std::uint32_t end_row) override {
    const std::optional<PixelBand> cut = pixel_band(screen, layout, first_row, end_row);
    if (!cut) return std::nullopt;
    const Extent rows{cut->rows.width, cut->rows.height};
    const Extent canvas{whole_cells(layout).width,
                        cells_for(rows.height, layout.cell.height) * layout.cell.height};
    Frame frame = band_image_frame(layout.place, cut->top, sixel_image(cut->rows, rows, canvas));
    frame.bytes += black_beside(layout, cut->top, canvas.height / layout.cell.height,
                                rows_reached(canvas.height, layout.cell.height));
    return frame;
  }

  // The string terminator: the sixels so far are shown, the rest never comes.
  std::string_view interrupted_close() const override { return "\x1b\\"; }

 private:
  Extent limit_;          // the largest image the terminal keeps
  bool whole_last_band_;  // the terminal takes the last band as six rows, past the image's end
};

}  // namespace

std::unique_ptr<TerminalEncoder> make_sixel_encoder(const QueryReply* reply) {
  // A terminal told to draw sixels was not asked what it has: its size limit is asked alone.
  QueryReply asked_now;
  if (reply == nullptr && platform::terminal_keyboard_taken()) {
    asked_now = query_terminal(query_timeout_ms, sixel_limit_query);
    reply = &asked_now;
  }
  const bool told = reply != nullptr && reply->sixel_limit.width != 0;
  // Konsole says so of itself to the programs it runs, and nothing in its answers tells the
  // quirk. Keeping a row more free everywhere would cost xterm, which ends an image where its
  // raster says, a whole factor of the picture where the last band reaches the last row.
  const bool whole_last_band = std::getenv("KONSOLE_VERSION") != nullptr;
  return std::make_unique<SixelEncoder>(told ? reply->sixel_limit : assumed_sixel_limit,
                                        whole_last_band);
}

}  // namespace display
