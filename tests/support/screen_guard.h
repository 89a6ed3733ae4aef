// The emulated screen moved between two guard regions while hostile input is painted, so that a
// write that misses the screen lands somewhere it can be seen.
//
// putpixel writes through platform::detail::raster, so pointing the raster at a block of our own
// catches every write the painter makes. Under AddressSanitizer the guards are poisoned as well and
// the first stray write is reported where it happens; without it, intact() finds it afterwards,
// unless it wrote exactly the guard's own byte at that place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/screen.h"

#if defined(__SANITIZE_ADDRESS__)
#define LORIMEX_GUARD_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LORIMEX_GUARD_POISON 1
#endif
#endif
#ifdef LORIMEX_GUARD_POISON
#include <sanitizer/asan_interface.h>
#endif

class ScreenGuard {
 public:
  // A whole row of the widest mode and more on each side: a row painted one line too high or too
  // low falls inside a guard, not past it.
  static constexpr std::size_t guard_size = 64 * 1024;

  // Graphics must be on. The screen's pixels move into the guarded block until destruction.
  ScreenGuard() : saved_(platform::detail::raster), pattern_(guard_size) {
    for (std::size_t i = 0; i < guard_size; ++i)
      pattern_[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::size_t size = screen_size();
    block_.resize(guard_size + size + guard_size);
    std::copy(pattern_.begin(), pattern_.end(), block_.begin());
    std::copy(saved_.pixels, saved_.pixels + size, block_.begin() + guard_size);
    std::copy(pattern_.begin(), pattern_.end(), block_.end() - guard_size);
    platform::detail::raster.pixels = block_.data() + guard_size;
    poison(true);
  }

  ~ScreenGuard() {
    poison(false);
    const std::size_t size = screen_size();
    const auto first = block_.begin() + guard_size;
    std::copy(first, first + static_cast<std::ptrdiff_t>(size), saved_.pixels);
    platform::detail::raster = saved_;
  }

  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;

  // True when both guards hold their pattern and the raster still describes the screen it did;
  // otherwise `why` says what changed.
  bool intact(std::string& why) {
    const platform::detail::Raster& now = platform::detail::raster;
    if (now.pixels != block_.data() + guard_size || now.width != saved_.width ||
        now.height != saved_.height || !now.on) {
      why = "the raster changed: " + std::to_string(now.width) + "x" + std::to_string(now.height) +
            (now.on ? " on" : " off");
      return false;
    }
    poison(false);
    const std::uint8_t* before = block_.data();
    const std::uint8_t* after = block_.data() + guard_size + screen_size();
    const bool clean = std::memcmp(before, pattern_.data(), guard_size) == 0 &&
                       std::memcmp(after, pattern_.data(), guard_size) == 0;
    if (!clean) {
      // The stray byte nearest the screen is named: a painter that overshoots reaches it first.
      std::size_t i = 0;
      while (i < guard_size && before[guard_size - 1 - i] == pattern_[guard_size - 1 - i]) ++i;
      if (i < guard_size) {
        why = "a write " + std::to_string(i + 1) + " bytes before the screen";
      } else {
        i = 0;
        while (after[i] == pattern_[i]) ++i;
        why = "a write " + std::to_string(i) + " bytes after the end of the screen";
      }
    }
    poison(true);
    return clean;
  }

  // The screen's pixels as they stand in the guarded block.
  const std::uint8_t* pixels() const { return block_.data() + guard_size; }

 private:
  std::size_t screen_size() const { return std::size_t{saved_.width} * saved_.height; }

  void poison(bool on) {
#ifdef LORIMEX_GUARD_POISON
    std::uint8_t* before = block_.data();
    std::uint8_t* after = block_.data() + guard_size + screen_size();
    if (on) {
      ASAN_POISON_MEMORY_REGION(before, guard_size);
      ASAN_POISON_MEMORY_REGION(after, guard_size);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(before, guard_size);
      ASAN_UNPOISON_MEMORY_REGION(after, guard_size);
    }
#else
    (void)on;
#endif
  }

  platform::detail::Raster saved_;
  // Varies along the guard, so that a run of stray writes of one colour cannot hide in it.
  std::vector<std::uint8_t> pattern_;
  std::vector<std::uint8_t> block_;
};
