// What the window's libraries read from the environment as they start: no session bus launched
// for SDL, no table of compose sequences for X's input method.
//
// Set by the program before it loads the window's libraries on a thread of their own (setting the
// environment while another thread reads it is not safe); the window sets them as it starts only
// where it starts on the program's own thread.
#pragma once

#include <string_view>

namespace display {

// A variable's value; empty when it is not set.
std::string_view environment(const char* name);

// Whether SDL_VIDEODRIVER's value names `driver`: a name, or from SDL 2.30 on a list of them
// separated by commas, any of which SDL may take.
bool names_driver(std::string_view asked, std::string_view driver);

// With no session bus named, libdbus would look for one to start for SDL (dbus-launch, whose bus
// would outlive the run) at the cost of a fork and an exec even where there is none to start.
// SDL wants the bus only to keep a screensaver off and to reach an input method, and a session
// without a bus has neither; an address of no known kind makes libdbus give up at once. A bus
// that is named is used as it is.
void keep_off_the_session_bus();

// The window's keys end a wait and never type text, so the X input method that SDL opens needs
// no table of compose sequences; reading the one of the person's locale (thousands of lines for
// an English one) takes longer than drawing the whole picture. Only for X: on Wayland SDL reads
// the table with xkbcommon, which calls /dev/null an error on standard error.
void quiet_x_input_method();

// Whether the window's start will try X first: SDL_VIDEODRIVER is x11, or it is unset, no Wayland
// display is named and an X display is.
bool x_tried_first();

// Both, as far as the environment tells before anything starts: the input method's only where X
// is tried first.
void set_window_environment();

}  // namespace display
