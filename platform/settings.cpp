#include "platform/settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

std::optional<std::size_t> setting_choice(const char* variable,
                                          std::span<const std::string_view> allowed,
                                          std::string_view fallback) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  const std::string_view value = raw;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (allowed[i] == value) return i;
  }
  std::string list;
  for (std::string_view choice : allowed) {
    if (!list.empty()) list += ", ";
    list += choice;
  }
  std::fprintf(stderr, "lorimex: %s must be one of %s; using %.*s\n", variable, list.c_str(),
               static_cast<int>(fallback.size()), fallback.data());
  return std::nullopt;
}

std::optional<std::uint32_t> setting_number(const char* variable, std::uint32_t low,
                                            std::uint32_t high, std::string_view fallback) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  const std::string_view value = raw;
  std::uint32_t number = 0;
  // Digits only, and all of them: "9600bps", " 9600" or "+9600" are refused, not read in part.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error == std::errc() && end == value.data() + value.size() && number >= low &&
      number <= high) {
    return number;
  }
  std::fprintf(stderr, "lorimex: %s must be a number from %u to %u; using %.*s\n", variable,
               static_cast<unsigned>(low), static_cast<unsigned>(high),
               static_cast<int>(fallback.size()), fallback.data());
  return std::nullopt;
}

std::string snapshot_setting() {
  const char* raw = std::getenv("LORIMEX_SNAPSHOT");
  return raw == nullptr ? std::string() : std::string(raw);
}

}  // namespace platform
