// The detect routine of the SVGA256 driver: it asks the person instead of probing the card.
#pragma once

#include <cstdint>

// Prints the mode menu and returns the number typed, unchecked: the kernel decides what an odd
// number means. A reply that holds no number (a letter first, or the end of the input) returns
// -1, which declines the driver, so graphics stay off as for any negative reply.
std::int16_t ask_video_mode();
