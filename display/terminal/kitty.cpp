#include "display/terminal/kitty.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "display/pixels.h"
#include "display/terminal/pixel_images.h"
#include "display/terminal/terminal_protocols.h"
#include "platform/snapshot.h"

namespace display {

namespace {

// Bands drawn as images of their own before they are made one whole image again: kitty keeps
// every image it is sent, and drops the oldest beyond its quota, which could take one of a slow
// picture's bands.
constexpr unsigned bands_kept_at_most = 64;

// kitty keeps its images apart from the text, in layers. A picture that goes over the last one
// goes in the layer above it, and the old layer is deleted once the new picture is there, so that
// the screen goes from one picture straight to the next. Always the layer above, never back to a
// lower one: Konsole 22.12 shows neither picture when the new one goes under the old in the same
// place, and then none at all once the old layer is deleted.
class KittyEncoder final : public TerminalEncoder {
 public:
  Layout layout(const Screen& screen, const TerminalSize& size) const override {
    return pixel_layout(screen, size, size.cells.height);
  }

  std::string clear(Extent cells) const override {
    return std::string(kitty_delete_images) + black_screen(cells);
  }

  WholePicture whole(const Screen& screen, const std::optional<Layout>& layout,
                     bool over) override {
    const unsigned old_layer = layer_;
    // The top layer is years of frames away; the one frame that reaches it starts again from the
    // bottom with the screen's images deleted first, a blink between the two pictures.
    const bool above = over && old_layer < top_layer;
    layer_ = above ? old_layer + 1 : 0;
    WholePicture drawn;
    if (over && !above) drawn.picture = kitty_delete_images;
    // The PNG is the snapshot's own encoding of the screen, scaled here so that the terminal
    // shows it pixel for pixel and smooths nothing.
    if (layout) {
      drawn.picture +=
          kitty_image(encode_palette_png(scaled_screen(screen, layout->picture)), layer_);
    }
    if (above) drawn.after = kitty_delete_layer(old_layer);
    return drawn;
  }

  std::optional<Frame> band(const Screen& screen, const Layout& layout, std::uint32_t first_row,
                            std::uint32_t end_row) override {
    const std::optional<PixelBand> cut = pixel_band(screen, layout, first_row, end_row);
    if (!cut) return std::nullopt;
    return band_image_frame(layout.place, cut->top,
                            kitty_image(encode_palette_png(cut->rows), layer_));
  }

  // The chunk cut off ends (a terminator between chunks is ignored), an empty last chunk ends the
  // transfer, and whatever was shown of it goes.
  std::string_view interrupted_close() const override {
    return "\x1b\\\x1b_Gm=0;\x1b\\\x1b_Ga=d,q=2\x1b\\";
  }

  unsigned bands_kept() const override { return bands_kept_at_most; }

  std::string_view leave_prefix() const override { return kitty_delete_images; }

 private:
  // The layers are z-indexes, which kitty keeps in 32 bits.
  static constexpr unsigned top_layer = 1u << 30;
  unsigned layer_ = 0;  // the layer of the images on the screen: 0 to top_layer
};

}  // namespace

std::string kitty_image(std::span<const std::uint8_t> png, unsigned layer) {
  constexpr std::size_t chunk_limit = 4096;
  const std::string payload = base64(png);
  std::string sequence;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t length = std::min(chunk_limit, payload.size() - at);
    const bool more = at + length < payload.size();
    sequence += "\x1b_G";
    // Never below the text (a negative z-index): kitty 0.26, Debian 12's, then draws the main
    // screen's text and cursor around an image on the alternate screen, as if the screen had
    // never been switched.
    if (first) sequence += "a=T,f=100,q=2,C=1,z=" + std::to_string(layer) + ",";
    sequence += more ? "m=1;" : "m=0;";
    sequence.append(payload, at, length);
    sequence += "\x1b\\";
    at += length;
    first = false;
  } while (at < payload.size());
  return sequence;
}

std::string kitty_delete_layer(unsigned layer) {
  return "\x1b_Ga=d,d=Z,z=" + std::to_string(layer) + ",q=2\x1b\\";
}

std::unique_ptr<TerminalEncoder> make_kitty_encoder(const QueryReply* /*reply*/) {
  return std::make_unique<KittyEncoder>();
}

}  // namespace display
