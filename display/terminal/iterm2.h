// iTerm2's inline images: a PNG shown at the cursor.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "display/fit.h"

namespace display {

// The PNG shown at the cursor at `size` pixels.
std::string iterm2_image(std::span<const std::uint8_t> png, Extent size);

}  // namespace display
