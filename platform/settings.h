// The emulated machine's settings, read from the environment. A value outside a setting's list is
// refused with one line on standard error naming the variable and the values it takes, and the
// default is used. Each setting's list of values lives with the piece that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The index in `allowed` of the value of `variable`; empty when it is unset or empty (silently)
// or not in the list (with the line on standard error saying that `fallback` is used).
std::optional<std::size_t> setting_choice(const char* variable,
                                          std::span<const std::string_view> allowed,
                                          std::string_view fallback);

// The value of `variable` as a whole number from `low` to `high`; empty when it is unset or empty
// (silently) or not such a number (with the line on standard error saying that `fallback` is
// used).
std::optional<std::uint32_t> setting_number(const char* variable, std::uint32_t low,
                                            std::uint32_t high, std::string_view fallback);

// LORIMEX_SNAPSHOT: a file name; empty when unset.
std::string snapshot_setting();

}  // namespace platform
