// The GIF decoder's entry: reads the picture file and paints its first image on the screen.
#pragma once

#include <cstdio>

// The open picture file. The viewer opens it; the decoder reads it and never closes it.
extern std::FILE* image_file;

// Loads the palette into the DAC and paints the first image from the top-left corner, then reads
// on to the trailer. Returns at the end of the file whatever the file holds.
void show_gif();
