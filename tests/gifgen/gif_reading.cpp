#include "gifgen/gif_reading.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>

#include "support/giflib_memory.h"

namespace gifgen_test {
namespace {

std::vector<Rgb> colours(const ColorMapObject* map) {
  std::vector<Rgb> table;
  if (map != nullptr) {
    for (int i = 0; i < map->ColorCount; ++i) {
      const GifColorType& c = map->Colors[i];
      table.push_back({c.Red, c.Green, c.Blue});
    }
  }
  return table;
}

}  // namespace

GiflibImage read_with_giflib(std::span<const std::uint8_t> file) {
  GiflibImage image;
  giflib_memory::Reader input{file};
  int error = 0;
  GifFileType* gif = giflib_memory::open(input, &error);
  if (gif == nullptr) {
    image.error = std::string("DGifOpen: ") + GifErrorString(error);
    return image;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    image.error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
  } else {
    image.screen_width = gif->SWidth;
    image.screen_height = gif->SHeight;
    image.image_count = gif->ImageCount;
    image.global_table = colours(gif->SColorMap);
    if (gif->ImageCount > 0) {
      const SavedImage& saved = gif->SavedImages[0];
      const GifImageDesc& desc = saved.ImageDesc;
      image.local_table = colours(desc.ColorMap);
      image.left = desc.Left;
      image.top = desc.Top;
      image.width = desc.Width;
      image.height = desc.Height;
      image.interlaced = desc.Interlace;
      const std::size_t size = static_cast<std::size_t>(desc.Width) * desc.Height;
      if (size > 0) {
        image.pixels.assign(saved.RasterBits, saved.RasterBits + size);
      }
      for (int i = 0; i < saved.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = saved.ExtensionBlocks[i];
        image.extensions.push_back(
            {block.Function,
             std::vector<std::uint8_t>(block.Bytes, block.Bytes + block.ByteCount)});
      }
    }
  }
  DGifCloseFile(gif, &error);
  return image;
}

FileLayout walk_gif(std::span<const std::uint8_t> file) {
  FileLayout layout;
  std::size_t at = 0;
  const auto need = [&](std::size_t count, const char* what) {
    if (file.size() - at < count) {
      layout.error = std::string("the file ends inside ") + what;
      return false;
    }
    return true;
  };
  const auto skip_sub_blocks = [&](const char* what) {
    while (need(1, what)) {
      const std::size_t length = file[at++];
      if (length == 0) {
        return true;
      }
      if (!need(length, what)) {
        return false;
      }
      at += length;
    }
    return false;
  };

  if (!need(13, "the header")) {
    return layout;
  }
  layout.screen_flags = file[10];
  at = 13;
  if (layout.screen_flags & 0x80) {
    layout.global_table_entries = std::size_t{2} << (layout.screen_flags & 7);
    if (!need(3 * layout.global_table_entries, "the global colour table")) {
      return layout;
    }
    at += 3 * layout.global_table_entries;
  }
  while (need(1, "the blocks before the image") && file[at] == 0x21) {
    if (!need(2, "an extension")) {
      return layout;
    }
    layout.extension_labels.push_back(file[at + 1]);
    at += 2;
    if (!skip_sub_blocks("an extension")) {
      return layout;
    }
  }
  if (!layout.error.empty()) {
    return layout;
  }
  if (file[at] != 0x2C) {
    layout.error = "no image descriptor where one was due";
    return layout;
  }
  if (!need(10, "the image descriptor")) {
    return layout;
  }
  layout.image_flags = file[at + 9];
  at += 10;
  if (layout.image_flags & 0x80) {
    layout.local_table_entries = std::size_t{2} << (layout.image_flags & 7);
    if (!need(3 * layout.local_table_entries, "the local colour table")) {
      return layout;
    }
    at += 3 * layout.local_table_entries;
  }
  layout.raster_at = at;
  if (!need(1, "the raster")) {
    return layout;
  }
  ++at;
  if (!skip_sub_blocks("the raster")) {
    return layout;
  }
  if (at == file.size()) {
    return layout;
  }
  layout.trailer = file[at] == 0x3B && at + 1 == file.size();
  if (!layout.trailer) {
    layout.error = "bytes after the raster that are not one trailer";
  }
  return layout;
}

RasterReading read_raster(std::span<const std::uint8_t> raster) {
  RasterReading reading;
  if (raster.empty()) {
    reading.error = "no minimum code size";
    return reading;
  }
  reading.min_code_size = raster[0];
  if (reading.min_code_size < 2 || reading.min_code_size > 11) {
    reading.error = "minimum code size out of range";
    return reading;
  }
  std::vector<std::uint8_t> data;
  std::size_t at = 1;
  while (true) {
    if (at >= raster.size()) {
      reading.error = "the raster ends without a block terminator";
      return reading;
    }
    const std::size_t length = raster[at++];
    if (length == 0) {
      break;
    }
    if (raster.size() - at < length) {
      reading.error = "a sub-block runs past the end";
      return reading;
    }
    reading.block_lengths.push_back(length);
    data.insert(data.end(), raster.begin() + static_cast<std::ptrdiff_t>(at),
                raster.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  reading.length = at;

  std::size_t bit = 0;
  const auto next_code = [&](int width) -> long {
    if (bit + static_cast<std::size_t>(width) > data.size() * 8) {
      return -1;
    }
    long code = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      code |= static_cast<long>((data[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return code;
  };

  constexpr std::size_t table_limit = 4096;
  const std::size_t clear = std::size_t{1} << reading.min_code_size;
  const std::size_t end = clear + 1;
  std::array<std::size_t, table_limit> prefix{};
  std::array<std::uint8_t, table_limit> suffix{};
  std::array<std::uint8_t, table_limit> first{};
  for (std::size_t code = 0; code < clear; ++code) {
    first[code] = suffix[code] = static_cast<std::uint8_t>(code);
  }
  int width = reading.min_code_size + 1;
  std::size_t next = clear + 2;
  long previous = -1;  // none: the start, or just after a clear code
  std::vector<std::uint8_t> string;

  const auto put_string = [&](std::size_t code) {
    string.clear();
    while (code >= clear) {
      string.push_back(suffix[code]);
      code = prefix[code];
    }
    string.push_back(static_cast<std::uint8_t>(code));
    reading.pixels.insert(reading.pixels.end(), string.rbegin(), string.rend());
  };

  while (true) {
    const long read = next_code(width);
    if (read < 0) {
      reading.error = "the data ends before the end code";
      return reading;
    }
    const auto code = static_cast<std::size_t>(read);
    ++reading.code_count;
    reading.widest_code = std::max(reading.widest_code, width);
    if (reading.code_count == 1) {
      reading.first_is_clear = code == clear;
    }
    if (code == clear) {
      ++reading.clear_codes;
      if (reading.code_count > 1) {
        reading.table_at_clear.push_back(next);
      }
      width = reading.min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) {
      break;
    }
    if (previous < 0) {
      if (code >= clear) {
        reading.error = "a first code that is not a pixel";
        return reading;
      }
      reading.pixels.push_back(static_cast<std::uint8_t>(code));
      previous = read;
      continue;
    }
    if (next == table_limit) {
      ++reading.codes_while_full;
    }
    const auto last = static_cast<std::size_t>(previous);
    if (code < next) {
      put_string(code);
      if (next < table_limit) {
        prefix[next] = last;
        suffix[next] = first[code];
        first[next] = first[last];
        ++next;
      }
    } else if (code == next && next < table_limit) {
      prefix[next] = last;
      suffix[next] = first[last];
      first[next] = first[last];
      ++next;
      put_string(code);
    } else {
      reading.error = "code " + std::to_string(code) + " is not in the table (next " +
                      std::to_string(next) + ")";
      return reading;
    }
    previous = read;
    if (next == (std::size_t{1} << width) && width < 12) {
      ++width;
    }
  }
  // What follows the end code in its byte must be zero padding, and nothing may follow that byte.
  for (; bit % 8 != 0; ++bit) {
    if ((data[bit / 8] >> (bit % 8)) & 1) {
      reading.error = "padding bits after the end code are not zero";
      return reading;
    }
  }
  if (bit / 8 != data.size()) {
    reading.error = "data bytes after the end code";
  }
  return reading;
}

std::vector<std::uint8_t> interlaced_order(const std::vector<std::uint8_t>& pixels,
                                           std::size_t width, std::size_t height) {
  // The pass of each row, from its place in a group of eight; rows are sent by pass, and in
  // order within a pass.
  const auto pass = [](std::size_t row) {
    if (row % 8 == 0) {
      return 1;
    }
    if (row % 8 == 4) {
      return 2;
    }
    return row % 4 == 2 ? 3 : 4;
  };
  std::vector<std::size_t> rows(height);
  for (std::size_t row = 0; row < height; ++row) {
    rows[row] = row;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::size_t a, std::size_t b) { return pass(a) < pass(b); });
  std::vector<std::uint8_t> sent;
  sent.reserve(pixels.size());
  for (const std::size_t row : rows) {
    sent.insert(sent.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
  }
  return sent;
}

}  // namespace gifgen_test
