// Placeholder until the decoder lands: reads nothing.
#include "gif/show_gif.h"

std::FILE* image_file = nullptr;

void show_gif() {}
