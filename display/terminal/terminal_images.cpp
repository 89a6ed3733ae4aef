#include "display/terminal/terminal_images.h"

#include <algorithm>

namespace display {

std::string base64(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += alphabet[group & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += '=';
  }
  return text;
}

std::string kitty_image(std::span<const std::uint8_t> png) {
  constexpr std::size_t chunk_limit = 4096;
  const std::string payload = base64(png);
  std::string sequence;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t length = std::min(chunk_limit, payload.size() - at);
    const bool more = at + length < payload.size();
    sequence += "\x1b_G";
    if (first) sequence += "a=T,f=100,q=2,C=1,z=-1,";
    sequence += more ? "m=1;" : "m=0;";
    sequence.append(payload, at, length);
    sequence += "\x1b\\";
    at += length;
    first = false;
  } while (at < payload.size());
  return sequence;
}

std::string iterm2_image(std::span<const std::uint8_t> png, Extent size) {
  return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
         ";width=" + std::to_string(size.width) + "px;height=" + std::to_string(size.height) +
         "px;preserveAspectRatio=0:" + base64(png) + "\a";
}

}  // namespace display
