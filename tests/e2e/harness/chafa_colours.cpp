// What chafa makes of the terminal it runs in, for a test to expect of the symbols drawn there:
// the colours chafa's own terminal database gives the environment's TERM, and how chafa spells
// one flat cell of a colour in each canvas mode for that terminal. Run with the environment the
// viewer gets, it lets a test follow the chafa release and the terminal instead of one release's
// escape strings.
//
//   lorimex_chafa_colours RED GREEN BLUE
//
// prints, one a line:
//   colours direct|256|16      the richest colour sequences the database has for the terminal
//   colorterm VALUE            COLORTERM as the environment has it (empty when unset)
//   truecolor CELL             what chafa prints for one cell of the colour, in each mode
//   240 CELL
//   16 CELL
//
// Exit status: 0, or 2 for a bad command line.
#include <chafa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// chafa matches symbols on 8 x 8 pixels per cell.
constexpr int cell_pixels = 8;

bool read_component(const char* word, std::uint8_t& component) {
  char* end = nullptr;
  const long value = std::strtol(word, &end, 10);
  if (end == word || *end != '\0' || value < 0 || value > 255) return false;
  component = static_cast<std::uint8_t>(value);
  return true;
}

std::string one_cell(ChafaTermInfo* info, ChafaCanvasMode mode, const std::uint8_t (&rgb)[3]) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < cell_pixels * cell_pixels; ++i)
    rgba.insert(rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                            CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD));
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, 1, 1);
  chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config, mode);
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_symbol_map(config, symbols);
  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), cell_pixels,
                               cell_pixels, cell_pixels * 4);
  GString* printed = chafa_canvas_print(canvas, info);
  std::string cell(printed->str, printed->len);
  g_string_free(printed, TRUE);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
  chafa_symbol_map_unref(symbols);
  // One line a mode: a line feed chafa ends the row with is not part of the cell.
  while (!cell.empty() && (cell.back() == '\n' || cell.back() == '\r')) cell.pop_back();
  return cell;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint8_t rgb[3] = {};
  if (argc != 4 || !read_component(argv[1], rgb[0]) || !read_component(argv[2], rgb[1]) ||
      !read_component(argv[3], rgb[2])) {
    std::fputs("usage: lorimex_chafa_colours RED GREEN BLUE\n", stderr);
    return 2;
  }
  gchar** environment = g_get_environ();
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  g_strfreev(environment);

  const char* colours = "16";
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    colours = "direct";
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    colours = "256";
  }
  const char* colorterm = std::getenv("COLORTERM");
  std::printf("colours %s\ncolorterm %s\n", colours, colorterm != nullptr ? colorterm : "");
  std::printf("truecolor %s\n", one_cell(info, CHAFA_CANVAS_MODE_TRUECOLOR, rgb).c_str());
  std::printf("240 %s\n", one_cell(info, CHAFA_CANVAS_MODE_INDEXED_240, rgb).c_str());
  std::printf("16 %s\n", one_cell(info, CHAFA_CANVAS_MODE_INDEXED_16, rgb).c_str());
  chafa_term_info_unref(info);
  return 0;
}
