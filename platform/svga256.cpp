#include "platform/svga256.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/settings.h"

namespace platform {

namespace {

constexpr std::array<std::uint8_t, 6> signature{'L', 'X', 'B', 'G', 'I', 0x1A};
constexpr std::uint8_t format_version = 1;
constexpr std::size_t header_size = 16;
constexpr std::size_t name_size = 8;

constexpr auto build_image() {
  std::array<std::uint8_t, header_size + 4 * svga256_modes.size()> image{};
  std::size_t at = 0;
  for (std::uint8_t b : signature) image[at++] = b;
  image[at++] = format_version;
  const char name[name_size + 1] = "SVGA256";
  for (std::size_t i = 0; i < name_size; ++i) image[at++] = static_cast<std::uint8_t>(name[i]);
  image[at++] = static_cast<std::uint8_t>(svga256_modes.size());
  for (const VideoMode& mode : svga256_modes) {
    image[at++] = static_cast<std::uint8_t>(mode.width & 0xFF);
    image[at++] = static_cast<std::uint8_t>(mode.width >> 8);
    image[at++] = static_cast<std::uint8_t>(mode.height & 0xFF);
    image[at++] = static_cast<std::uint8_t>(mode.height >> 8);
  }
  return image;
}

constexpr auto driver_image = build_image();

}  // namespace

std::span<const std::uint8_t> svga256_driver_image() {
  return driver_image;
}

std::optional<DriverImage> parse_driver_image(std::span<const std::uint8_t> image) {
  if (image.size() < header_size ||
      !std::equal(signature.begin(), signature.end(), image.begin()) ||
      image[6] != format_version) {
    return std::nullopt;
  }
  DriverImage parsed;
  for (std::size_t i = 0; i < name_size; ++i) {
    parsed.name[i] = static_cast<char>(std::toupper(image[7 + i]));
  }
  parsed.mode_count = image[15];
  // The count comes from the image: it must fit the table and the bytes that follow.
  if (parsed.mode_count == 0 || parsed.mode_count > parsed.modes.size() ||
      image.size() < header_size + 4u * parsed.mode_count) {
    return std::nullopt;
  }
  for (std::size_t m = 0; m < parsed.mode_count; ++m) {
    const std::size_t at = header_size + 4 * m;
    parsed.modes[m] = {static_cast<std::uint16_t>(image[at] | image[at + 1] << 8),
                       static_cast<std::uint16_t>(image[at + 2] | image[at + 3] << 8)};
  }
  return parsed;
}

Adapter configured_adapter() {
  // In the order of Adapter's values.
  static constexpr std::array<std::string_view, 3> names{"svga", "vesa", "vga"};
  const auto chosen = setting_choice("LORIMEX_ADAPTER", names, names[0]);
  return static_cast<Adapter>(chosen.value_or(0));
}

bool adapter_supports(Adapter adapter, int mode) {
  if (mode < 0 || mode >= static_cast<int>(svga256_modes.size())) return false;
  switch (adapter) {
    case Adapter::svga:
      return true;
    case Adapter::vesa:
      // VESA defines no 640x350 mode with 256 colours.
      return mode != 5;
    case Adapter::vga:
      return mode == 0;
  }
  return false;
}

std::optional<int> driver_mode(std::int16_t requested) {
  const int low = static_cast<std::uint16_t>(requested) & 0xFF;
  if (low >= 128) return std::nullopt;
  return std::min(low, static_cast<int>(svga256_modes.size()) - 1);
}

}  // namespace platform
