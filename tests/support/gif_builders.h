// What the GIF decoder tests share: a picture file in memory as image_file, raster data built from
// explicit codes and widths, and a screen marked so that unpainted pixels stand out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "gif/gif_state.h"
#include "gif/show_gif.h"
#include "platform/screen.h"

namespace giftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// image_file reads a copy of `bytes` for the scope of the object, from fresh decoder state.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {
    gif::reset_state();
    // fmemopen wants a buffer even for an empty file.
    const std::size_t size = data_.size();
    data_.resize(std::max<std::size_t>(size, 1));
    file_ = fmemopen(data_.data(), size, "rb");
    image_file = file_;
  }
  ~MemoryFile() {
    image_file = nullptr;
    if (file_ != nullptr) std::fclose(file_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool is_open() const { return file_ != nullptr; }

 private:
  Bytes data_;
  std::FILE* file_ = nullptr;
};

// Codes packed least significant bit first at the widths given, as an encoder would write them.
class CodeWriter {
 public:
  CodeWriter& put(unsigned code, unsigned width) {
    accumulator_ |= std::uint64_t{code} << pending_;
    pending_ += width;
    while (pending_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      pending_ -= 8;
    }
    return *this;
  }
  CodeWriter& put(std::initializer_list<unsigned> codes, unsigned width) {
    for (unsigned code : codes) put(code, width);
    return *this;
  }
  // The packed bytes, the last one padded with zero bits.
  Bytes bytes() const {
    Bytes all = bytes_;
    if (pending_ > 0) all.push_back(static_cast<std::uint8_t>(accumulator_));
    return all;
  }

 private:
  Bytes bytes_;
  std::uint64_t accumulator_ = 0;
  unsigned pending_ = 0;
};

// Data bytes as sub-blocks of `block_size` (the last one shorter), then the block terminator.
inline Bytes sub_blocks(const Bytes& data, std::size_t block_size = 255) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += block_size) {
    const std::size_t length = std::min(block_size, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  return out;
}

// Raster data as decode_image reads it: the minimum code size byte, then the sub-blocks.
inline Bytes raster(std::uint8_t min_code_size, const CodeWriter& codes,
                    std::size_t block_size = 255) {
  return concat({{min_code_size}, sub_blocks(codes.bytes(), block_size)});
}

// A colour index no test picture uses, so that a pixel still holding it was never painted.
inline constexpr std::uint8_t unpainted = 0xEE;

inline void mark_screen() {
  std::fill(platform::screen().pixels.begin(), platform::screen().pixels.end(), unpainted);
}

// The indices of screen row y from x = 0, `count` of them.
inline Bytes screen_row(unsigned y, unsigned count) {
  const platform::Screen& s = platform::screen();
  const auto* row = s.pixels.data() + std::size_t{y} * s.width;
  return Bytes(row, row + count);
}

}  // namespace giftest
