// The emulated machine's settings, read from the environment. A value outside a setting's list is
// refused with one line on standard error naming the variable and the values it takes, and the
// default is used.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The value of `variable` if it is one of `allowed`, else `fallback` (unset or empty: silently).
std::string_view setting_choice(const char* variable,
                                std::initializer_list<std::string_view> allowed,
                                std::string_view fallback);

// LORIMEX_DISPLAY: auto, window, terminal, none.
std::string_view display_setting();
// LORIMEX_ADAPTER: svga, vesa, vga.
std::string_view adapter_setting();
// LORIMEX_TERMINAL: kitty, sixels, iterm2, symbols; empty when unset (detect).
std::string_view terminal_setting();
// LORIMEX_SNAPSHOT: a file name; empty when unset.
std::string snapshot_setting();

}  // namespace platform
