// The SVGA256 device driver: 256-colour modes on VGA, SuperVGA and VESA adapters.
//
// The driver is carried in the program as an in-memory image. The image format is our own:
//
//   offset  size  field
//   0       6     signature "LXBGI\x1a"
//   6       1     format version, 1
//   7       8     driver name, upper case, padded with zero bytes (the kernel binds by this name)
//   15      1     number of modes n (1..32)
//   16      4n    per mode: width, height, each 16-bit little-endian
//
// The kernel reads the mode table from the image; which of those modes the card can show is the
// emulated adapter's business (LORIMEX_ADAPTER).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct VideoMode {
  std::uint16_t width;
  std::uint16_t height;
};

inline constexpr std::array<VideoMode, 7> svga256_modes{{
    {320, 200},    // 0: every VGA and MCGA
    {640, 400},    // 1
    {640, 480},    // 2
    {800, 600},    // 3
    {1024, 768},   // 4
    {640, 350},    // 5: SuperVGA chips only, no VESA mode for it
    {1280, 1024},  // 6
}};

// The driver image that the viewer registers.
std::span<const std::uint8_t> svga256_driver_image();

// A driver image taken apart; empty when the bytes are not a well-formed image.
struct DriverImage {
  std::array<char, 8> name{};  // upper case, zero padded
  std::uint8_t mode_count = 0;
  std::array<VideoMode, 32> modes{};
};
std::optional<DriverImage> parse_driver_image(std::span<const std::uint8_t> image);

// The emulated card behind the driver.
enum class Adapter { svga, vesa, vga };

// The adapter that LORIMEX_ADAPTER names (svga when unset or refused).
Adapter configured_adapter();

bool adapter_supports(Adapter adapter, int mode);

// The driver's mode number for a mode asked of the kernel: only the low 8 bits reach the driver,
// and 7 to 127 act as its largest mode. Empty for 128 to 255, which the driver does not define
// and treats as a mode no card has.
std::optional<int> driver_mode(std::int16_t requested);

}  // namespace platform
