#include "viewer/run_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "gif/show_gif.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/svga256.h"
#include "viewer/ask_video_mode.h"

namespace {

constexpr const char* banner = "LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software\n";

// Only a regular file can be a picture. A directory opens for reading on this system but holds no
// bytes; a FIFO would block the open until some writer came, and a device such as /dev/zero never
// ends. Each is a name that cannot be opened as a picture, like a missing one. The open does not
// block, so a FIFO is refused rather than waited for.
std::FILE* open_picture(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

std::string complete_file_name(const char* argument) {
  // Held in a string, not a fixed buffer: a name of any length is completed and opened the same
  // way.
  std::string name = argument;
  if (name.find('.') == std::string::npos) name += ".GIF";
  return name;
}

int run_viewer(int argument_count, char** arguments) {
  std::int16_t driver = DETECT;
  // Written by initgraph when the detect routine answers; never read here.
  std::int16_t mode = 0;

  console_init();
  console_print("%s", banner);
  if (argument_count != 2) {
    console_print("\nexample:LORIMEX <filename>\n\n");
    return exit_usage;
  }

  installuserdriver("Svga256", ask_video_mode);
  registerfarbgidriver(platform::svga256_driver_image());
  initgraph(&driver, &mode, "");

  const std::string file_name = complete_file_name(arguments[1]);
  image_file = open_picture(file_name);
  int status = exit_shown;
  if (image_file == nullptr) {
    console_print("\n\nCould not find %s\n", file_name.c_str());
    status = exit_not_found;
  } else {
    show_gif();
  }

  console_wait_key();
  closegraph();
  return status;
}
