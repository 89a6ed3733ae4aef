// lorimex-gifgen: writes one generated picture as a GIF, or the bundled sample pictures.
//
//   lorimex-gifgen KIND WIDTH HEIGHT [--interlaced] [--seed N] OUT.gif
//   lorimex-gifgen --samples DIR
//
// Exit status: 0 written, 1 a bad command line (after one line saying what is wrong and the
// usage), 2 a picture that cannot be made (no memory) or a file that cannot be written.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gif_encoder.h"

namespace {

constexpr std::string_view usage =
    "usage: lorimex-gifgen KIND WIDTH HEIGHT [--interlaced] [--seed N] OUT.gif\n"
    "       lorimex-gifgen --samples DIR\n"
    "KIND is photo, drawing, noise or flat; WIDTH and HEIGHT are 0..65535.\n";

struct Request {
  std::string kind;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  std::uint32_t seed = 1;
};

// The bundled pictures: one of each screen mode the viewer offers, plain and interlaced.
struct Sample {
  std::string_view file;
  Request request;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> list{
      {"photo-320x200.gif", {"photo", 320, 200, false, 1}},
      {"drawing-640x400-interlaced.gif", {"drawing", 640, 400, true, 5}},
      {"photo-640x480-interlaced.gif", {"photo", 640, 480, true, 2}},
      {"drawing-800x600.gif", {"drawing", 800, 600, false, 3}},
      {"photo-1024x768.gif", {"photo", 1024, 768, false, 4}},
  };
  return list;
}

std::string command_line(const Request& request, std::string_view file) {
  std::string line = "lorimex-gifgen " + request.kind + " " + std::to_string(request.width) + " " +
                     std::to_string(request.height);
  if (request.interlaced) {
    line += " --interlaced";
  }
  line += " --seed " + std::to_string(request.seed) + " " + std::string(file);
  return line;
}

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename Number>
Number parse_number(std::string_view text, std::string_view what) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    throw UsageError(std::string(what) + " must be a number from 0 to " +
                     std::to_string(std::numeric_limits<Number>::max()) + ", not '" +
                     std::string(text) + "'");
  }
  return value;
}

// Writes the whole file or reports why not.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "lorimex-gifgen: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

std::vector<std::uint8_t> encode(const Request& request) {
  gifgen::EncodeOptions options;
  options.interlaced = request.interlaced;
  return gifgen::encode_gif(
      gifgen::make_picture(request.kind, request.width, request.height, request.seed), options);
}

int write_samples(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::cerr << "lorimex-gifgen: cannot create " << directory.string() << ": " << error.message()
              << "\n";
    return 2;
  }
  for (const Sample& sample : samples()) {
    if (!write_file(directory / sample.file, encode(sample.request))) {
      return 2;
    }
    std::cout << sample.file << ": " << command_line(sample.request, sample.file) << "\n";
  }
  return 0;
}

int run(std::span<char*> arguments) {
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--help") {
    std::cout << usage;
    return 0;
  }
  if (arguments.size() == 2 && std::string_view(arguments[0]) == "--samples") {
    return write_samples(arguments[1]);
  }
  Request request;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--interlaced") {
      request.interlaced = true;
    } else if (argument == "--seed") {
      if (i + 1 == arguments.size()) {
        throw UsageError("--seed needs a number");
      }
      request.seed = parse_number<std::uint32_t>(arguments[++i], "the seed");
    } else if (argument == "--samples") {
      throw UsageError("--samples takes one directory and nothing else");
    } else if (argument.starts_with("--")) {
      throw UsageError("unknown option '" + std::string(argument) + "'");
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 4) {
    throw UsageError("expected KIND WIDTH HEIGHT OUT.gif, got " +
                     std::to_string(positional.size()) + " arguments");
  }
  request.kind = positional[0];
  if (request.kind != "photo" && request.kind != "drawing" && request.kind != "noise" &&
      request.kind != "flat") {
    throw UsageError("unknown picture kind '" + request.kind + "'");
  }
  request.width = parse_number<std::uint16_t>(positional[1], "WIDTH");
  request.height = parse_number<std::uint16_t>(positional[2], "HEIGHT");
  return write_file(std::string(positional[3]), encode(request)) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::span<char*>(argv, static_cast<std::size_t>(argc)).subspan(argc > 0 ? 1 : 0));
  } catch (const UsageError& error) {
    std::cerr << "lorimex-gifgen: " << error.what() << "\n" << usage;
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "lorimex-gifgen: not enough memory for a picture of that size\n";
    return 2;
  }
}
