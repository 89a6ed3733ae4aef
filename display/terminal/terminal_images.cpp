#include "display/terminal/terminal_images.h"

#include <glib.h>

#include <algorithm>

#include "display/c_handle.h"

namespace display {

std::string base64(std::span<const std::uint8_t> bytes) {
  const CHandle<gchar, g_free> text(g_base64_encode(bytes.data(), bytes.size()));
  return std::string(text.get());
}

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

std::string iterm2_image(std::span<const std::uint8_t> png, Extent size) {
  return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
         ";width=" + std::to_string(size.width) + "px;height=" + std::to_string(size.height) +
         "px;preserveAspectRatio=0:" + base64(png) + "\a";
}

}  // namespace display
