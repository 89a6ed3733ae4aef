// The emulated screen drawn with coloured symbols (libchafa), for a terminal that draws no pixels:
// which colours the terminal takes, and the rows of symbols for a picture of so many cells. The
// symbols' encoder (terminal_protocols.h) draws its frames from these rows, and the console text
// over them as the terminal's own characters.
#pragma once

#include <chafa.h>

#include <cstdint>
#include <string>

#include "display/fit.h"
#include "platform/screen.h"

namespace display {

// Truecolor where the terminal says it has it (its sequences in chafa's database, or COLORTERM
// set to "truecolor" or "24bit"); with 256 colours only the 240 fixed ones (16..255); else the 16.
// `colorterm` may be null.
ChafaCanvasMode symbol_colours(const ChafaTermInfo* info, const char* colorterm);

// The colour of 16..255, the ones that are the same in every terminal, nearest to a DAC entry.
std::uint8_t nearest_fixed_colour(const platform::DacEntry& entry);

// The picture of `screen` on `cells`, as chafa prints it for `info`: one line of symbols a row,
// the rows apart by line feeds.
std::string symbol_rows(const platform::Screen& screen, Extent cells, ChafaCanvasMode colours,
                        ChafaTermInfo* info);

}  // namespace display
