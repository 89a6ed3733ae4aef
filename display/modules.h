// The display modules a run loads, each kept to the end of the run: SDL and chafa keep state of
// their own that must not be unmapped under them.
//
// Loading the window's module maps SDL2 and the forty-odd libraries it links, which takes longer
// than decoding most pictures. So the module a run will try first may be loaded on a thread of its
// own from the program's start, while the file is opened and the mode asked for, and got ready
// there as far as it can be without the mode (the window's start on its window system); the mode
// set's display then opens once it is ready (modules_ready), and the picture is read meanwhile.
#pragma once

#include <string>

namespace display {

// Starts loading the module at `file` on a thread of its own and, where `ready_entry` names a
// function of it, calling that there too once it is loaded (the window's start on its window
// system); the first call of a run only. Where no thread can be had, the module is loaded when it
// is first asked for, as any other. A run that ends before it asks waits for the thread at most
// 2 s, then ends with status 1 and one line.
void load_module_in_background(const std::string& file, const std::string& ready_entry = {});

// The module at `file`, loaded now, or once the thread loading it has done so; null with the
// loader's reason in `why_not`.
void* load_module(const std::string& file, std::string& why_not);

// False while a module is being loaded in the background.
bool modules_ready();

}  // namespace display
