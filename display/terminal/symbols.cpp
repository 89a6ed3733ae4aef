#include "display/terminal/symbols.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "display/c_handle.h"
#include "display/pixels.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminfo.h"
#include "platform/text_screen.h"

namespace display {

namespace {

// chafa matches symbols on 8 x 8 pixels per cell.
constexpr std::uint32_t symbol_cell_pixels = 8;

void free_gstring(GString* text) {
  g_string_free(text, TRUE);
}
using ConfigHandle = CHandle<ChafaCanvasConfig, chafa_canvas_config_unref>;
using CanvasHandle = CHandle<ChafaCanvas, chafa_canvas_unref>;
using SymbolMapHandle = CHandle<ChafaSymbolMap, chafa_symbol_map_unref>;
using GStringHandle = CHandle<GString, free_gstring>;

}  // namespace

ChafaCanvasMode symbol_colours(const ChafaTermInfo* info, const char* colorterm) {
  const std::string_view said = colorterm != nullptr ? colorterm : "";
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) || said == "truecolor" ||
      said == "24bit") {
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  }
  // The first 16 colours are the theme's, which may make a dark blue bright; the 240 after them
  // are the same in every terminal.
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    return CHAFA_CANVAS_MODE_INDEXED_240;
  }
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

std::string symbol_rows(const platform::Screen& screen, Extent cells, ChafaCanvasMode colours,
                        ChafaTermInfo* info) {
  // Scaled here, nearest-neighbour, to exactly the pixels chafa matches symbols on, so that
  // chafa's own scaler, which smooths, has nothing left to do.
  const Extent pixels{cells.width * symbol_cell_pixels, cells.height * symbol_cell_pixels};
  const std::vector<std::uint8_t> rgba = scaled_rgba(screen, pixels, pixels);

  // Whole blocks, halves and quarters: a cell shows up to 2 x 2 flat pixels, never a shape that
  // is not there.
  const SymbolMapHandle symbols(chafa_symbol_map_new());
  chafa_symbol_map_add_by_tags(
      symbols.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                                  CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD));
  const ConfigHandle config(chafa_canvas_config_new());
  chafa_canvas_config_set_geometry(config.get(), static_cast<gint>(cells.width),
                                   static_cast<gint>(cells.height));
  chafa_canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config.get(), colours);
  // Dithering and contrast stretching would change the picture's colours.
  chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
  chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
  const CanvasHandle canvas(chafa_canvas_new(config.get()));
  chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(),
                               static_cast<gint>(pixels.width), static_cast<gint>(pixels.height),
                               static_cast<gint>(pixels.width * 4));
  const GStringHandle printed(chafa_canvas_print(canvas.get(), info));
  return std::string(printed->str, printed->len);
}

std::uint8_t nearest_fixed_colour(const DacEntry& entry) {
  const int red = dac_to_8bit(entry.red);
  const int green = dac_to_8bit(entry.green);
  const int blue = dac_to_8bit(entry.blue);
  // Colours 16..231 are a cube of six levels a component; 232..255 a ramp of greys.
  constexpr std::array<int, 6> levels{0, 95, 135, 175, 215, 255};
  const auto distance = [&](int r, int g, int b) {
    return (r - red) * (r - red) + (g - green) * (g - green) + (b - blue) * (b - blue);
  };
  int best = 16;
  int best_distance = distance(0, 0, 0);
  for (int i = 16; i < 256; ++i) {
    int r = 0;
    int g = 0;
    int b = 0;
    if (i < 232) {
      r = levels[static_cast<std::size_t>((i - 16) / 36)];
      g = levels[static_cast<std::size_t>((i - 16) / 6 % 6)];
      b = levels[static_cast<std::size_t>((i - 16) % 6)];
    } else {
      r = g = b = 8 + 10 * (i - 232);
    }
    const int d = distance(r, g, b);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<std::uint8_t>(best);
}

namespace {

// When the terminal does not tell its cell size: a cell is about twice as high as wide.
constexpr Extent assumed_cell_shape{1, 2};

// The text of the console is in 8 x 16 glyphs.
constexpr std::uint32_t glyph_height = 16;

// Symbols are text: nothing of them needs closing when a piece is cut off.
class SymbolEncoder final : public TerminalEncoder {
 public:
  SymbolEncoder()
      : info_(detected_term_info()),
        colours_(canvas_mode_within(symbol_colours(info_.get(), std::getenv("COLORTERM")),
                                    describe_terminal(), std::getenv("COLORTERM"))) {}

  Layout layout(const Screen& screen, const TerminalSize& size) const override {
    const Extent told = told_cell_pixels(size);
    const Extent cell_shape = told.width != 0 ? told : assumed_cell_shape;
    return {centred(fit_picture({screen.width, screen.height}, size.cells, cell_shape), size.cells),
            {},
            {},
            {}};
  }

  // A terminal without colour takes no colour escape: the cells around the picture are in its
  // own background.
  std::string clear(Extent cells) const override {
    return black_screen(cells, colours_ == CHAFA_CANVAS_MODE_FGBG ? "" : black_background);
  }

  // The picture from its top-left cell. Each row starts on the next line at the picture's left
  // edge. A line feed between rows never scrolls, since the picture ends on the last row at most,
  // and the carriage return goes with it so that the terminal's output processing does not
  // matter.
  WholePicture whole(const Screen& screen, const std::optional<Layout>& layout,
                     bool /*over*/) override {
    WholePicture drawn;
    if (!layout) return drawn;
    const Placement& place = layout->place;
    const std::string printed = symbol_rows(screen, place.cells, colours_, info_.get());
    std::string next_row = "\r\n";
    if (place.column != 0) next_row += "\x1b[" + std::to_string(place.column) + "C";
    std::string_view rows(printed);
    for (std::uint32_t row = 0; !rows.empty() && row < place.cells.height; ++row) {
      const std::size_t end = rows.find('\n');
      if (row != 0) drawn.picture += next_row;
      drawn.picture += rows.substr(0, end);
      if (end == std::string_view::npos) break;
      rows.remove_prefix(end + 1);
    }
    drawn.picture += reset_attributes;
    return drawn;
  }

  std::optional<Frame> band(const Screen& screen, const Layout& layout, std::uint32_t first_row,
                            std::uint32_t end_row) override {
    const Placement& place = layout.place;
    const auto [top, bottom] = cell_band(first_row, end_row, screen.height, place.cells.height);
    const std::string printed = symbol_rows(screen, place.cells, colours_, info_.get());
    Frame frame;
    std::string_view rows(printed);
    for (std::uint32_t row = 0; !rows.empty() && row < bottom; ++row) {
      const std::size_t end = rows.find('\n');
      if (row >= top) {
        frame.bytes += move_to(place.row + row, place.column);
        frame.bytes += rows.substr(0, end);
        frame.bytes += reset_attributes;
      }
      if (end == std::string_view::npos) break;
      rows.remove_prefix(end + 1);
    }
    return frame;
  }

  // Cell symbols cannot draw an 8x16 glyph: the text goes over the picture as the terminal's own
  // characters, each line on the cell row where its glyphs begin, in a band of the picture's width
  // cleared like a line of a teletype, so that it reads instead of the blocks the glyphs would
  // make. Its colours are the screen's text and ground through the DAC, never the terminal's own.
  void text(const Screen& screen, const Placement& place, const TextPage& page,
            std::string& out) const override {
    if (screen.height == 0 || place.cells.height == 0) return;
    // The screen holds as many lines as fit; the page's older lines have scrolled off it.
    const std::size_t shown = std::max<std::size_t>(screen.height / glyph_height, 1);
    const std::size_t first = page.lines.size() > shown ? page.lines.size() - shown : 0;
    // The cell row that pixel row `y` falls in, and the first past a band that ends at `y`.
    const auto cell_row = [&](std::size_t y) {
      return static_cast<std::uint32_t>(y * place.cells.height / screen.height);
    };
    const auto cell_row_after = [&](std::size_t y) {
      return static_cast<std::uint32_t>((y * place.cells.height + screen.height - 1) /
                                        screen.height);
    };
    const std::string colours = text_colours(screen);
    for (std::size_t i = first; i < page.lines.size(); ++i) {
      const std::string_view line = clip_to_width(page.lines[i], place.cells.width);
      if (line.empty()) continue;
      out += colours;
      const std::uint32_t top = cell_row((i - first) * glyph_height);
      const std::uint32_t bottom =
          std::max(cell_row_after((i - first + 1) * glyph_height), top + 1);
      for (std::uint32_t row = top; row < bottom && row < place.cells.height; ++row) {
        out += move_to(place.row + row, place.column);
        out.append(place.cells.width, ' ');
      }
      if (top < place.cells.height) {
        out += move_to(place.row + top, place.column);
        out += line;
      }
      out += reset_attributes;
    }
  }

 private:
  // The foreground of the text's colour and the background of colour 0, as the screen draws
  // the glyphs, in the colours the terminal takes.
  std::string text_colours(const Screen& screen) const {
    const DacEntry& text = screen.dac[platform::text_colour];
    const DacEntry& ground = screen.dac[0];
    if (colours_ == CHAFA_CANVAS_MODE_TRUECOLOR) {
      const auto rgb = [](const DacEntry& e) {
        return std::to_string(dac_to_8bit(e.red)) + ";" + std::to_string(dac_to_8bit(e.green)) +
               ";" + std::to_string(dac_to_8bit(e.blue));
      };
      return "\x1b[38;2;" + rgb(text) + ";48;2;" + rgb(ground) + "m";
    }
    if (colours_ == CHAFA_CANVAS_MODE_INDEXED_240) {
      return "\x1b[38;5;" + std::to_string(nearest_fixed_colour(text)) + ";48;5;" +
             std::to_string(nearest_fixed_colour(ground)) + "m";
    }
    if (colours_ == CHAFA_CANVAS_MODE_FGBG) return "";  // the terminal's own, as everywhere
    // Sixteen colours are all the theme's: its light grey on its black is the nearest there is.
    return "\x1b[37;40m";
  }

  TermInfo info_;  // what chafa's terminal database makes of the environment
  ChafaCanvasMode colours_;
};

}  // namespace

std::unique_ptr<TerminalEncoder> make_symbol_encoder(const QueryReply* /*reply*/) {
  return std::make_unique<SymbolEncoder>();
}

}  // namespace display
