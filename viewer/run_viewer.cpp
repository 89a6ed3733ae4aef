#include "viewer/run_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gif/show_gif.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/svga256.h"
#include "viewer/ask_video_mode.h"

namespace {

constexpr const char* banner = "LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software\n";

// A regular file is read as it is. A FIFO (a named pipe, or a pipe named as /dev/fd/N) ends when
// its writer closes it, so it is read too, but only while a writer holds it: the open does not
// block, and with no writer a first read gives the end at once, which is taken as a name with no
// picture behind it rather than as an empty file. With a writer, the reads wait for its bytes.
// Everything else is refused like a missing name: a directory opens for reading on this system but
// holds no bytes, and a device such as /dev/zero never ends.
std::FILE* open_picture(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  int first = EOF;
  if (S_ISFIFO(info.st_mode)) {
    // Still non-blocking, the first read tells a writer that has not written yet (EAGAIN) from no
    // writer at all (0) without waiting for either.
    unsigned char byte = 0;
    ssize_t got;
    do {
      got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN)) {
      ::close(fd);
      return nullptr;
    }
    if (got == 1) first = byte;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // A pipe cannot take back the byte read from it; the stream can.
  if (first != EOF) std::ungetc(first, file);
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
