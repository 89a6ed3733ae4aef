#include "display/terminal/terminal_display.h"

#include <chafa.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "display/c_handle.h"
#include "display/fit.h"
#include "display/pixels.h"
#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_images.h"
#include "display/terminal/terminal_query.h"
#include "display/terminal/terminal_text.h"
#include "platform/console.h"
#include "platform/snapshot.h"
#include "platform/terminal.h"

namespace display {

namespace {

// Long enough for a terminal across a network; short enough that a terminal which ignores the
// question does not make the mode switch feel slow.
constexpr int query_timeout_ms = 250;

// A sixel is a column of six pixels: images come in bands of that height.
constexpr std::uint32_t sixel_band = 6;

// chafa matches symbols on 8 x 8 pixels per cell.
constexpr std::uint32_t symbol_cell_pixels = 8;

// When the terminal does not tell its cell size: a cell is about twice as high as wide, and a
// 10 x 20 pixel cell is a common font size for images drawn in pixels.
constexpr Extent assumed_cell_shape{1, 2};
constexpr Extent assumed_cell_pixels{10, 20};

void free_gstring(GString* text) {
  g_string_free(text, TRUE);
}
using ConfigHandle = CHandle<ChafaCanvasConfig, chafa_canvas_config_unref>;
using CanvasHandle = CHandle<ChafaCanvas, chafa_canvas_unref>;
using SymbolMapHandle = CHandle<ChafaSymbolMap, chafa_symbol_map_unref>;
using GStringHandle = CHandle<GString, free_gstring>;

TermInfo term_info_for(PixelMode mode) {
  TermInfo info = detected_term_info();
  // The terminal may have said it draws sixels where its name did not: chafa then needs the
  // sequences from its generic entry.
  if (mode == PixelMode::sixels &&
      !chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    const TermInfo fallback(chafa_term_db_get_fallback_info(chafa_term_db_get_default()));
    chafa_term_info_supplement(info.get(), fallback.get());
  }
  return info;
}

ChafaCanvasMode colour_mode(const ChafaTermInfo* info) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  }
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    return CHAFA_CANVAS_MODE_INDEXED_256;
  }
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

// What chafa draws on the cells: the pixel mode, and for symbols the colours and the shapes.
struct ChafaDrawing {
  ChafaPixelMode pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
  Extent cells;
  Extent cell_pixels;  // 0 x 0: chafa's own
  ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  const ChafaSymbolMap* symbols = nullptr;
};

// The bytes chafa prints for `rgba` (R, G, B, A bytes of `pixels`) on one canvas. Its dithering
// and contrast stretching are off: they would change the picture's colours.
std::string chafa_print(const ChafaDrawing& drawing, ChafaTermInfo* info,
                        const std::vector<std::uint8_t>& rgba, Extent pixels) {
  const ConfigHandle config(chafa_canvas_config_new());
  chafa_canvas_config_set_geometry(config.get(), static_cast<gint>(drawing.cells.width),
                                   static_cast<gint>(drawing.cells.height));
  if (drawing.cell_pixels.width != 0) {
    chafa_canvas_config_set_cell_geometry(config.get(),
                                          static_cast<gint>(drawing.cell_pixels.width),
                                          static_cast<gint>(drawing.cell_pixels.height));
  }
  chafa_canvas_config_set_pixel_mode(config.get(), drawing.pixel_mode);
  chafa_canvas_config_set_canvas_mode(config.get(), drawing.canvas_mode);
  chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
  if (drawing.symbols != nullptr) chafa_canvas_config_set_symbol_map(config.get(), drawing.symbols);
  const CanvasHandle canvas(chafa_canvas_new(config.get()));
  chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(),
                               static_cast<gint>(pixels.width), static_cast<gint>(pixels.height),
                               static_cast<gint>(pixels.width * 4));
  const GStringHandle printed(chafa_canvas_print(canvas.get(), info));
  return std::string(printed->str, printed->len);
}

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
};

Placement centred(Extent used, Extent cells) {
  used.width = std::min(used.width, cells.width);
  used.height = std::min(used.height, cells.height);
  return {(cells.height - used.height) / 2, (cells.width - used.width) / 2, used};
}

class TerminalDisplay final : public platform::Display {
 public:
  TerminalDisplay(const Screen& screen, PixelMode mode, TermInfo info)
      : screen_(screen), mode_(mode), info_(std::move(info)) {
    if (mode_ == PixelMode::kitty) terminal_set_leave_prefix(kitty_delete_images);
  }
  ~TerminalDisplay() override { platform::terminal_give_back(); }

  void wait_key(const Screen& screen) override {
    draw(screen);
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
          draw(screen);
          break;
        case platform::TerminalEvent::timeout:
          break;
      }
    }
  }

  void console_text(std::string_view text) override {
    type_text(text_, text, terminal_size().cells.height);
    draw(screen_);
  }

  void draw(const Screen& screen) {
    const TerminalSize size = terminal_size();
    std::string frame;
    if (mode_ == PixelMode::kitty) frame += kitty_delete_images;
    frame += "\x1b[0m\x1b[H\x1b[2J";
    Placement place;
    if (screen.width != 0 && screen.height != 0 &&
        screen.pixels.size() >= std::size_t{screen.width} * screen.height) {
      place = mode_ == PixelMode::symbols ? draw_symbols(screen, size, frame)
                                          : draw_pixels(screen, size, frame);
    }
    draw_text(place, size.cells, frame);
    platform::terminal_write(frame);
  }

 private:
  Placement draw_symbols(const Screen& screen, const TerminalSize& size, std::string& frame) {
    const Extent aspect = shown_aspect({screen.width, screen.height});
    const Placement place = centred(fit_in_box(aspect, size.cells, cell_shape(size)), size.cells);
    // Scaled here, nearest-neighbour, to exactly the pixels chafa matches symbols on, so that
    // chafa's own scaler, which smooths, has nothing left to do.
    const Extent pixels{place.cells.width * symbol_cell_pixels,
                        place.cells.height * symbol_cell_pixels};
    const std::vector<std::uint8_t> rgba = scaled_rgba(screen, pixels, pixels);

    // Whole blocks, halves and quarters: a cell shows up to 2 x 2 flat pixels, never a shape
    // that is not there.
    const SymbolMapHandle symbols(chafa_symbol_map_new());
    chafa_symbol_map_add_by_tags(
        symbols.get(),
        static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                     CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD));
    ChafaDrawing drawing;
    drawing.cells = place.cells;
    drawing.canvas_mode = colour_mode(info_.get());
    drawing.symbols = symbols.get();
    const std::string printed = chafa_print(drawing, info_.get(), rgba, pixels);
    // Each row is put in place by cursor address rather than by line feeds, which would scroll
    // at the bottom and start at the left edge.
    std::string_view rows(printed);
    for (std::uint32_t row = 0; !rows.empty() && row < place.cells.height; ++row) {
      const std::size_t end = rows.find('\n');
      frame += move_to(place.row + row, place.column);
      frame += rows.substr(0, end);
      if (end == std::string_view::npos) break;
      rows.remove_prefix(end + 1);
    }
    frame += "\x1b[0m";
    return place;
  }

  Placement draw_pixels(const Screen& screen, const TerminalSize& size, std::string& frame) {
    const Extent told = told_cell_pixels(size);
    const Extent cell = told.width != 0 ? told : assumed_cell_pixels;
    // A sixel image that reaches the last row scrolls the screen up; the others are drawn
    // without moving the cursor.
    const std::uint32_t rows = mode_ == PixelMode::sixels
                                   ? std::max<std::uint32_t>(size.cells.height - 1, 1)
                                   : size.cells.height;
    const Extent room{size.cells.width * cell.width, rows * cell.height};
    const Extent picture = fit_in_box(shown_aspect({screen.width, screen.height}), room);
    const Placement place =
        centred({cells_for(picture.width, cell.width), cells_for(picture.height, cell.height)},
                {size.cells.width, rows});
    frame += move_to(place.row, place.column);

    if (mode_ == PixelMode::sixels) {
      // chafa draws whole cells, cut down to whole bands of six pixel rows. The picture is
      // fitted into exactly that and padded to it with black rather than stretched to it, so
      // that its shape stays exact and chafa's smoothing scaler has nothing to do.
      const Extent canvas_pixels{place.cells.width * cell.width,
                                 place.cells.height * cell.height / sixel_band * sixel_band};
      const Extent fitted = fit_in_box(shown_aspect({screen.width, screen.height}), canvas_pixels);
      const std::vector<std::uint8_t> rgba = scaled_rgba(screen, fitted, canvas_pixels);
      ChafaDrawing drawing;
      drawing.pixel_mode = CHAFA_PIXEL_MODE_SIXELS;
      drawing.cells = place.cells;
      drawing.cell_pixels = cell;
      frame += chafa_print(drawing, info_.get(), rgba, canvas_pixels);
      return place;
    }

    // kitty and iTerm2 take a PNG: the snapshot's own encoding of the screen, scaled here so
    // that the terminal shows it pixel for pixel and smooths nothing.
    const std::vector<std::uint8_t> png = encode_palette_png(scaled_screen(screen, picture));
    frame += mode_ == PixelMode::kitty ? kitty_image(png) : iterm2_image(png, picture);
    return place;
  }

  // The console text goes over the picture from its top-left cell, where the BIOS wrote text on a
  // graphics screen, in the terminal's own colours so that it reads on any picture.
  void draw_text(const Placement& place, Extent cells, std::string& frame) const {
    const std::size_t width = cells.width - std::min(place.column, cells.width);
    const std::size_t height = cells.height - std::min(place.row, cells.height);
    if (width == 0 || height == 0) return;
    const std::size_t first = text_.lines.size() > height ? text_.lines.size() - height : 0;
    for (std::size_t i = first; i < text_.lines.size(); ++i) {
      if (text_.lines[i].empty()) continue;
      frame += move_to(place.row + static_cast<std::uint32_t>(i - first), place.column);
      frame += clip_to_width(text_.lines[i], width);
    }
    // The cursor stays where the console will print next, so that text printed later lands where
    // this page says it is.
    const std::size_t column = std::min(text_.column, width - 1);
    frame += move_to(place.row + static_cast<std::uint32_t>(text_.lines.size() - 1 - first),
                     place.column + static_cast<std::uint32_t>(column));
  }

  const Screen& screen_;
  PixelMode mode_;
  TermInfo info_;
  TextPage text_;
};

}  // namespace

std::unique_ptr<platform::Display> open_terminal_display(const Screen& screen,
                                                         std::string& why_not) {
  if (!isatty(STDOUT_FILENO)) return nullptr;
  if (!terminal_take_screen(true, why_not)) return nullptr;

  PixelModeClues clues;
  clues.setting = terminal_setting();
  clues.inside_multiplexer = inside_multiplexer();
  if (!pixel_mode_named(clues.setting) && !clues.inside_multiplexer) {
    clues.from_environment = pixel_mode_from_environment();
  }
  QueryReply reply;
  // Asked only when both ends are terminals: the answer comes back on the keyboard.
  if (pixel_mode_needs_query(clues) && platform::terminal_keyboard_taken()) {
    reply = query_terminal(query_timeout_ms);
    clues.reply = &reply;
  }
  const PixelMode mode = choose_pixel_mode(clues);
  auto display = std::make_unique<TerminalDisplay>(screen, mode, term_info_for(mode));
  // The mode set clears the screen: the person sees it go black at once, not at the key wait.
  display->draw(screen);
  return display;
}

}  // namespace display
