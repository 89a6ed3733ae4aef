// The encoder keeps two views of the string table: its own, which runs one entry ahead, and the
// decoder's, which only learns an entry when the code after it arrives. Code widths follow the
// decoder's view, because that is where the reader of the stream takes them from.
#include "tools/gif_encoder.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace gifgen {
namespace {

constexpr int max_code_width = 12;
constexpr std::uint32_t max_codes = 1u << max_code_width;

// 9 is the largest size the viewer's decoder accepts (codes from 10 bits); larger sizes leave
// too little of the 12-bit code space to be of any use, and no decoder we test against takes them.
constexpr int max_min_code_size = 9;

// The smallest k >= 1 with 2^k >= count: the size exponent of a colour table holding `count`.
int table_bits(std::size_t count) {
  int bits = 1;
  while ((std::size_t{1} << bits) < count) {
    ++bits;
  }
  return bits;
}

void put_word(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Bytes into data sub-blocks of `block_size`, the last one shorter, then the block terminator.
class SubBlockWriter {
 public:
  SubBlockWriter(std::vector<std::uint8_t>& out, int block_size)
      : out_(out), block_size_(block_size) {}

  void put(std::uint8_t byte) {
    if (count_ == 0) {
      length_at_ = out_.size();
      out_.push_back(0);
    }
    out_.push_back(byte);
    if (++count_ == block_size_) {
      close_block();
    }
  }

  void finish() {
    if (count_ > 0) {
      close_block();
    }
    out_.push_back(0);
  }

 private:
  void close_block() {
    out_[length_at_] = static_cast<std::uint8_t>(count_);
    count_ = 0;
  }

  std::vector<std::uint8_t>& out_;
  int block_size_;
  int count_ = 0;
  std::size_t length_at_ = 0;
};

// Codes packed least significant bit first, as GIF lays them out.
class CodeWriter {
 public:
  explicit CodeWriter(SubBlockWriter& blocks) : blocks_(blocks) {}

  void put(std::uint32_t code, int width) {
    // At most 7 bits wait here between calls, so 7 + 12 always fits.
    bits_ |= code << pending_;
    pending_ += width;
    while (pending_ >= 8) {
      blocks_.put(static_cast<std::uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      pending_ -= 8;
    }
  }

  void finish() {
    if (pending_ > 0) {
      blocks_.put(static_cast<std::uint8_t>(bits_ & 0xFF));
    }
    blocks_.finish();
  }

 private:
  SubBlockWriter& blocks_;
  std::uint32_t bits_ = 0;
  int pending_ = 0;
};

// The encoder's strings, each a known code followed by one pixel, found by hashing that pair.
// A direct 4096 x 256 trie would cost 2 MB to clear at every reset, and a noise picture resets
// every few thousand pixels; at most 4096 strings live at once, so 8192 slots keep the table at
// most half full and the probe runs short.
class StringTable {
 public:
  static constexpr std::uint32_t not_found = 0xFFFF;

  void clear() { keys_.fill(empty); }

  // The code of `prefix` followed by `pixel`, or not_found; `slot` is left where it would go.
  std::uint32_t find(std::uint32_t prefix, std::uint8_t pixel, std::uint32_t& slot) const {
    const std::uint32_t key = (prefix << 8) | pixel;
    slot = (key * 0x9E3779B1u) >> (32 - slot_bits);
    while (keys_[slot] != empty) {
      if (keys_[slot] == key) {
        return codes_[slot];
      }
      slot = (slot + 1) & (slot_count - 1);
    }
    return not_found;
  }

  void insert(std::uint32_t slot, std::uint32_t prefix, std::uint8_t pixel, std::uint32_t code) {
    keys_[slot] = (prefix << 8) | pixel;
    codes_[slot] = static_cast<std::uint16_t>(code);
  }

 private:
  static constexpr int slot_bits = 13;
  static constexpr std::uint32_t slot_count = 1u << slot_bits;
  // A key is at most 12 + 8 bits, so all ones never names a string.
  static constexpr std::uint32_t empty = 0xFFFFFFFFu;

  std::array<std::uint32_t, slot_count> keys_{};
  std::array<std::uint16_t, slot_count> codes_{};
};

int smallest_code_size(const std::vector<std::uint8_t>& pixels) {
  const std::uint8_t largest = pixels.empty() ? 0 : *std::max_element(pixels.begin(), pixels.end());
  return std::max(2, table_bits(std::size_t{largest} + 1));
}

void check_options(const EncodeOptions& options) {
  if (options.sub_block_size < 1 || options.sub_block_size > 255) {
    throw std::invalid_argument("gif encoder: sub-block size must be 1..255");
  }
}

// The rows in the order an interlaced image sends them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
std::vector<std::uint8_t> interlace_rows(const Picture& picture) {
  constexpr std::array<std::array<std::size_t, 2>, 4> passes{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
  const std::size_t width = picture.width;
  std::vector<std::uint8_t> sent;
  sent.reserve(picture.pixels.size());
  for (const auto& [first, step] : passes) {
    for (std::size_t row = first; row < picture.height; row += step) {
      const auto start = picture.pixels.begin() + static_cast<std::ptrdiff_t>(row * width);
      sent.insert(sent.end(), start, start + static_cast<std::ptrdiff_t>(width));
    }
  }
  return sent;
}

void put_colour_table(std::vector<std::uint8_t>& out, const std::vector<Rgb>& palette, int bits) {
  for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
    const Rgb colour = i < palette.size() ? palette[i] : Rgb{0, 0, 0};
    out.insert(out.end(), colour.begin(), colour.end());
  }
}

}  // namespace

std::vector<std::uint8_t> encode_raster(const std::vector<std::uint8_t>& pixels, int min_code_size,
                                        const EncodeOptions& options) {
  check_options(options);
  if (min_code_size == 0) {
    min_code_size = smallest_code_size(pixels);
  }
  if (min_code_size < 2 || min_code_size > max_min_code_size) {
    throw std::invalid_argument("gif encoder: minimum code size must be 2..9");
  }
  const std::uint32_t clear_code = 1u << min_code_size;
  if (min_code_size < 8 &&
      std::any_of(pixels.begin(), pixels.end(), [&](std::uint8_t p) { return p >= clear_code; })) {
    throw std::invalid_argument("gif encoder: a pixel value does not fit the minimum code size");
  }
  const std::uint32_t end_code = clear_code + 1;
  const std::uint32_t first_free = clear_code + 2;

  std::vector<std::uint8_t> out;
  out.reserve(pixels.size() / 2 + 16);
  out.push_back(static_cast<std::uint8_t>(min_code_size));
  SubBlockWriter blocks(out, options.sub_block_size);
  CodeWriter codes(blocks);

  StringTable table;
  table.clear();
  std::uint32_t next_free = first_free;     // the code the encoder gives its next string
  std::uint32_t decoder_next = first_free;  // the slot the decoder fills next
  int width = min_code_size + 1;
  // The first code of the raster and the first after a clear make no entry in the decoder.
  bool fresh = true;

  const auto emit = [&](std::uint32_t code) {
    codes.put(code, width);
    if (fresh) {
      fresh = false;
      return;
    }
    // A full table takes no entry; the bound also keeps a long run of such codes from wrapping.
    if (decoder_next < max_codes) {
      ++decoder_next;
    }
    if (decoder_next >= (1u << width) && width < max_code_width) {
      ++width;
    }
  };
  const auto clear = [&] {
    codes.put(clear_code, width);
    table.clear();
    next_free = first_free;
    decoder_next = first_free;
    width = min_code_size + 1;
    fresh = true;
  };

  if (options.clear_first) {
    clear();
  }
  if (!pixels.empty()) {
    std::uint32_t string = pixels.front();
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      const std::uint8_t pixel = pixels[i];
      std::uint32_t slot = 0;
      const std::uint32_t found = table.find(string, pixel, slot);
      if (found != StringTable::not_found) {
        string = found;
        continue;
      }
      emit(string);
      if (next_free < max_codes) {
        table.insert(slot, string, pixel, next_free++);
        // The entry just made is never sent: the clear goes out first, and the decoder, which
        // would have made it with the next code, starts over instead.
        if (next_free == max_codes && options.clear_when_full) {
          clear();
        }
      }
      string = pixel;
    }
    emit(string);
  }
  codes.put(end_code, width);
  codes.finish();
  return out;
}

std::vector<std::uint8_t> encode_gif(const Picture& picture, const EncodeOptions& options) {
  check_options(options);
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height) {
    throw std::invalid_argument("gif encoder: pixel count is not width * height");
  }
  if (picture.palette.size() > 256) {
    throw std::invalid_argument("gif encoder: a palette holds at most 256 colours");
  }
  const int bits = table_bits(picture.palette.size());
  const int min_code_size = options.min_code_size == 0 ? std::max(2, bits) : options.min_code_size;
  const std::vector<std::uint8_t> raster = encode_raster(
      options.interlaced ? interlace_rows(picture) : picture.pixels, min_code_size, options);

  // The 89a version only where an 89a block is written, as giflib does; nothing in the 87a
  // header would be wrong for the rest.
  const std::string_view version = options.extensions.empty() ? "GIF87a" : "GIF89a";
  std::vector<std::uint8_t> out(version.begin(), version.end());
  out.reserve(raster.size() + 2 * 768 + 64);

  // The screen holds the image at its position, so that no decoder has to clip it.
  put_word(out, static_cast<std::uint16_t>(std::min(options.left + picture.width, 0xFFFF)));
  put_word(out, static_cast<std::uint16_t>(std::min(options.top + picture.height, 0xFFFF)));
  const auto size_field = static_cast<std::uint8_t>(bits - 1);
  // Without a global table the size field says 0 rather than giflib's 7: a reader that takes the
  // table regardless of bit 7 then swallows 6 bytes, not 768.
  std::uint8_t screen_flags = static_cast<std::uint8_t>(size_field << 4);
  if (options.global_table) {
    screen_flags |= 0x80 | size_field;
  }
  out.push_back(screen_flags);
  out.push_back(0);  // background colour
  out.push_back(0);  // pixel aspect ratio: not given
  if (options.global_table) {
    put_colour_table(out, picture.palette, bits);
  }

  for (const Extension& extension : options.extensions) {
    out.push_back(0x21);
    out.push_back(extension.label);
    SubBlockWriter data(out, 255);
    for (const std::uint8_t byte : extension.data) {
      data.put(byte);
    }
    data.finish();
  }

  out.push_back(0x2C);
  put_word(out, options.left);
  put_word(out, options.top);
  put_word(out, picture.width);
  put_word(out, picture.height);
  std::uint8_t image_flags = options.interlaced ? 0x40 : 0x00;
  if (options.local_table) {
    image_flags |= 0x80 | size_field;
  }
  out.push_back(image_flags);
  if (options.local_table) {
    put_colour_table(out, picture.palette, bits);
  }

  out.insert(out.end(), raster.begin(), raster.end());
  if (options.trailer) {
    out.push_back(0x3B);
  }
  return out;
}

}  // namespace gifgen
