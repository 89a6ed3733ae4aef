// The program: banner, usage, graphics start-up, the picture or the not-found message, the key
// wait and shutdown.
#pragma once

#include <cstdint>
#include <string>

// Exit statuses. The kernel ends the program itself with 255 when a pixel is drawn with graphics
// off.
inline constexpr int exit_shown = 0;
inline constexpr int exit_usage = 1;
inline constexpr int exit_not_found = 2;

// The name opened for an argument: ".GIF" is appended when it holds no "." anywhere, directory
// part included.
std::string complete_file_name(const char* argument);

// The file opened for an argument. The DOS program appended ".GIF" on a file system that ignored
// case, so `logo` opened logo.gif; here, when ".GIF" was appended and no entry has the completed
// name, an entry of the same directory named by the argument and ".GIF" in any case of its
// letters is opened. Otherwise, and when there is none, the completed name.
std::string find_picture_file(const char* argument);

int run_viewer(int argument_count, char** arguments);
