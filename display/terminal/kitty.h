// kitty's graphics protocol: a PNG shown at the cursor, and images deleted by layer or all at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace display {

// The PNG shown at the cursor at its own pixel size, in layer `layer` (a z-index of 0 or more:
// over the text, of which the pixel modes draw none over the picture), the cursor left where it
// was (so that nothing scrolls), no answer asked for. The payload goes in chunks of at most 4096
// base64 characters, as the protocol requires.
std::string kitty_image(std::span<const std::uint8_t> png, unsigned layer);

// Deletes every kitty image on the screen, without an answer.
inline constexpr std::string_view kitty_delete_images = "\x1b_Ga=d,q=2\x1b\\";

// Deletes the kitty images of one layer, and their data, without an answer.
std::string kitty_delete_layer(unsigned layer);

}  // namespace display
