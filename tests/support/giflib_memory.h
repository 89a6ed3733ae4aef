// giflib reading a GIF file held in memory, for the tests and the benchmark that compare with it.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace giflib_memory {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

inline int read(GifFileType* gif, GifByteType* out, int wanted) {
  auto& reader = *static_cast<Reader*>(gif->UserData);
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(wanted), reader.bytes.size() - reader.at);
  std::copy_n(reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.at), count, out);
  reader.at += count;
  return static_cast<int>(count);
}

// DGifOpen over the reader's bytes; the reader must outlive the file giflib returns.
inline GifFileType* open(Reader& reader, int* error) {
  return DGifOpen(&reader, read, error);
}

}  // namespace giflib_memory
