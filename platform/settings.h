// The emulated machine's settings, read from the environment. A value outside a setting's list is
// refused with one line on standard error naming the variable and the values it takes, and the
// default is used. Each setting's list of values lives with the piece that reads it.
#pragma once

#include <cstddef>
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

// LORIMEX_SNAPSHOT: a file name; empty when unset.
std::string snapshot_setting();

}  // namespace platform
