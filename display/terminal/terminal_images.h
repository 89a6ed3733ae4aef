// The escape sequences that carry a PNG picture to a terminal that draws pixels itself: kitty's
// graphics protocol and iTerm2's inline images.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "display/fit.h"

namespace display {

std::string base64(std::span<const std::uint8_t> bytes);

// Kitty: the PNG shown at the cursor at its own pixel size, under the text (so that console text
// printed over the picture stays readable), the cursor left where it was (so that nothing
// scrolls), no answer asked for. The payload goes in chunks of at most 4096 base64
// characters, as the protocol requires.
std::string kitty_image(std::span<const std::uint8_t> png);

// Deletes every kitty image on the screen, without an answer.
inline constexpr std::string_view kitty_delete_images = "\x1b_Ga=d,q=2\x1b\\";

// iTerm2: the PNG shown at the cursor at `size` pixels.
std::string iterm2_image(std::span<const std::uint8_t> png, Extent size);

}  // namespace display
