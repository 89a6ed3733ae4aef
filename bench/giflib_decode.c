/* A plain giflib program to weigh a headless run of the viewer against: it decodes the first image
 * of a GIF file into a screen buffer of its own, as giflib's gif2rgb does (one row buffer per
 * screen row, the image placed at its position, interlaced rows in their pass order), and prints a
 * checksum of the screen so that the work cannot be left out.
 *
 *   lorimex_giflib_decode FILE
 */
#include <gif_lib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: lorimex_giflib_decode FILE\n");
    return 1;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], GifErrorString(error));
    return 2;
  }
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  GifRowType* screen = (GifRowType*)calloc((size_t)height, sizeof *screen);
  for (int y = 0; screen != NULL && y < height; ++y) {
    screen[y] = malloc((size_t)width);
    if (screen[y] == NULL) return 3;
    for (int x = 0; x < width; ++x) screen[y][x] = (GifPixelType)gif->SBackGroundColor;
  }
  if (screen == NULL) return 3;

  int status = 4;
  GifRecordType record;
  while (DGifGetRecordType(gif, &record) != GIF_ERROR && record != TERMINATE_RECORD_TYPE) {
    if (record == EXTENSION_RECORD_TYPE) {
      int label;
      GifByteType* data;
      if (DGifGetExtension(gif, &label, &data) == GIF_ERROR) break;
      while (data != NULL && DGifGetExtensionNext(gif, &data) != GIF_ERROR) {
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    const int left = gif->Image.Left;
    const int top = gif->Image.Top;
    const int w = gif->Image.Width;
    const int h = gif->Image.Height;
    if (left + w > width || top + h > height) break;
    static const int offsets[] = {0, 4, 2, 1};
    static const int jumps[] = {8, 8, 4, 2};
    status = 0;
    for (int pass = 0; pass < (gif->Image.Interlace ? 4 : 1) && status == 0; ++pass) {
      const int first = gif->Image.Interlace ? offsets[pass] : 0;
      const int step = gif->Image.Interlace ? jumps[pass] : 1;
      for (int y = top + first; y < top + h; y += step) {
        if (DGifGetLine(gif, &screen[y][left], w) == GIF_ERROR) {
          status = 4;
          break;
        }
      }
    }
    break;
  }
  unsigned long sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) sum = sum * 31 + screen[y][x];
    free(screen[y]);
  }
  free((void*)screen);
  DGifCloseFile(gif, &error);
  printf("%lx\n", sum);
  return status;
}
