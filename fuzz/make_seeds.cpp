// Writes the seed corpus: small pictures of our own generator in every layout the encoder can
// write, and the broken files of the end-to-end table. The committed fuzz/corpus/ is what it
// writes; README.md has the command.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/broken_gifs.h"
#include "tools/gif_encoder.h"

namespace {

using gifgen::EncodeOptions;
using gifgen::Picture;

// Four colours in stripes, small enough that every minimum code size can carry it.
Picture stripes(std::uint16_t width, std::uint16_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    p.pixels.push_back(static_cast<std::uint8_t>((i / 3) % 4));
  }
  p.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  return p;
}

struct Seed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<Seed> generated() {
  std::vector<Seed> seeds;
  const auto add = [&](std::string_view name, const Picture& picture,
                       const EncodeOptions& options) {
    seeds.push_back({"gen-" + std::string(name), gifgen::encode_gif(picture, options)});
  };
  EncodeOptions plain;
  EncodeOptions interlaced;
  interlaced.interlaced = true;
  add("photo-16x12", gifgen::make_picture("photo", 16, 12), plain);
  add("photo-16x12-interlaced", gifgen::make_picture("photo", 16, 12), interlaced);
  add("drawing-24x16", gifgen::make_picture("drawing", 24, 16), plain);
  add("drawing-13x11-interlaced", gifgen::make_picture("drawing", 13, 11), interlaced);
  add("noise-12x10", gifgen::make_picture("noise", 12, 10), plain);
  add("flat-20x20", gifgen::make_picture("flat", 20, 20), plain);
  for (int size = 2; size <= 9; ++size) {
    EncodeOptions o;
    o.min_code_size = size;
    add("stripes-min-code-size-" + std::to_string(size), stripes(12, 4), o);
  }
  {
    EncodeOptions o;
    o.sub_block_size = 1;
    add("photo-8x8-sub-blocks-of-1", gifgen::make_picture("photo", 8, 8), o);
    o.sub_block_size = 7;
    add("photo-8x8-sub-blocks-of-7", gifgen::make_picture("photo", 8, 8), o);
  }
  {
    EncodeOptions o;
    o.clear_first = false;
    add("drawing-16x8-no-first-clear", gifgen::make_picture("drawing", 16, 8), o);
  }
  {
    // Enough noise to fill the table, which then stays full.
    EncodeOptions o;
    o.clear_when_full = false;
    add("noise-72x64-full-table", gifgen::make_picture("noise", 72, 64), o);
  }
  {
    EncodeOptions o;
    o.extensions = {{0xF9, {0x05, 0x0A, 0x00, 0x02}},
                    {0xFE, {'a', ',', 'b', ';', 'c'}},
                    {0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}}};
    add("stripes-extensions", stripes(9, 5), o);
  }
  {
    EncodeOptions o;
    o.global_table = false;
    o.local_table = true;
    add("drawing-10x6-local-table", gifgen::make_picture("drawing", 10, 6), o);
  }
  {
    EncodeOptions o;
    o.left = 300;
    o.top = 190;
    add("stripes-placed-at-300-190", stripes(8, 4), o);
    o = {};
    o.trailer = false;
    add("stripes-no-trailer", stripes(8, 4), o);
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lorimex_fuzz_make_seeds DIR\n", stderr);
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<Seed> seeds = generated();
  for (auto& [name, bytes] : broken::all()) seeds.push_back({"fixture-" + name, bytes});
  for (const Seed& seed : seeds) {
    std::ofstream out(dir / (seed.name + ".gif"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
      return 2;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}
