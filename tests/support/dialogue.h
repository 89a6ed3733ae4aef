// What the program says on standard output, byte for byte, for tests that compare its dialogue.
#pragma once

#include <string>

namespace dialogue {

inline const std::string banner = "LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software\n";
inline const std::string usage = "\nexample:LORIMEX <filename>\n\n";
inline const std::string menu =
    "Which video mode would you like to use? \n"
    "  0) 320x200x256\n"
    "  1) 640x400x256\n"
    "  2) 640x480x256\n"
    "  3) 800x600x256\n"
    "  4) 1024x768x256\n\n>";
inline const std::string not_supported = "\r\nMode not supported on this card.\r\n";
inline const std::string bgi_error =
    "\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n";
inline std::string could_not_find(const std::string& name) {
  return "\n\nCould not find " + name + "\n";
}

}  // namespace dialogue
