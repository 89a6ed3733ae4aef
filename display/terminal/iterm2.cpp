#include "display/terminal/iterm2.h"

#include <memory>

#include "display/pixels.h"
#include "display/terminal/pixel_images.h"
#include "display/terminal/terminal_protocols.h"
#include "platform/snapshot.h"

namespace display {

namespace {

class Iterm2Encoder final : public TerminalEncoder {
 public:
  Layout layout(const Screen& screen, const TerminalSize& size) const override {
    return pixel_layout(screen, size, size.cells.height);
  }

  WholePicture whole(const Screen& screen, const std::optional<Layout>& layout,
                     bool /*over*/) override {
    WholePicture drawn;
    // The PNG is the snapshot's own encoding of the screen, scaled here so that the terminal
    // shows it pixel for pixel and smooths nothing, padded with black to whole cells.
    if (layout) {
      const Screen padded =
          padded_with_black(scaled_screen(screen, layout->picture), whole_cells(*layout));
      drawn.picture = iterm2_image(encode_palette_png(padded), {padded.width, padded.height});
      drawn.after =
          black_beside(*layout, 0, layout->place.cells.height, layout->place.cells.height);
    }
    return drawn;
  }

  std::optional<Frame> band(const Screen& screen, const Layout& layout, std::uint32_t first_row,
                            std::uint32_t end_row) override {
    const std::optional<PixelBand> cut = pixel_band(screen, layout, first_row, end_row);
    if (!cut) return std::nullopt;
    const std::uint32_t rows = cells_for(cut->rows.height, layout.cell.height);
    const Screen padded =
        padded_with_black(cut->rows, {whole_cells(layout).width, rows * layout.cell.height});
    Frame frame =
        band_image_frame(layout.place, cut->top,
                         iterm2_image(encode_palette_png(padded), {padded.width, padded.height}));
    frame.bytes += black_beside(layout, cut->top, rows, rows);
    return frame;
  }

  // The bell ends the operating system command, whatever part of its payload came.
  std::string_view interrupted_close() const override { return "\a"; }
};

}  // namespace

std::string iterm2_image(std::span<const std::uint8_t> png, Extent size) {
  return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
         ";width=" + std::to_string(size.width) + "px;height=" + std::to_string(size.height) +
         "px;preserveAspectRatio=0:" + base64(png) + "\a";
}

std::unique_ptr<TerminalEncoder> make_iterm2_encoder(const QueryReply* /*reply*/) {
  return std::make_unique<Iterm2Encoder>();
}

}  // namespace display
