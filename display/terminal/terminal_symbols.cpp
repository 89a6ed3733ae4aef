#include "display/terminal/terminal_symbols.h"

#include <string_view>
#include <vector>

#include "display/c_handle.h"
#include "display/pixels.h"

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

}  // namespace display
