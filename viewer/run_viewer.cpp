#include "viewer/run_viewer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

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

// Whether `extension` is ".GIF" in any case of its letters; only ASCII letters fold, as on DOS.
bool is_gif_extension(std::string_view extension) {
  constexpr std::string_view upper = ".GIF";
  if (extension.size() != upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const char c = extension[i];
    if (c != upper[i] && !(c >= 'a' && c <= 'z' && c - 'a' + 'A' == upper[i])) return false;
  }
  return true;
}

}  // namespace

std::string complete_file_name(const char* argument) {
  // Held in a string, not a fixed buffer: a name of any length is completed and opened the same
  // way.
  std::string name = argument;
  if (name.find('.') == std::string::npos) name += ".GIF";
  return name;
}

std::string find_picture_file(const char* argument) {
  std::string name = complete_file_name(argument);
  const std::string_view typed = argument;
  if (name.size() == typed.size()) return name;
  // Any entry by the exact name, even one that cannot be opened, is the one DOS would have opened.
  struct stat info;
  if (lstat(name.c_str(), &info) == 0 || errno != ENOENT) return name;
  // Only the extension the program added may differ in case: the directory part and the name
  // typed before it are looked up as given, as every other name on this system is.
  const std::size_t slash = typed.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view{} : typed.substr(0, slash + 1);
  const std::string_view base = typed.substr(directory.size());
  DIR* listing = opendir(directory.empty() ? "." : std::string(directory).c_str());
  if (listing == nullptr) return name;
  // Of several spellings (logo.gif and logo.Gif) the smallest in byte order is taken, so that the
  // choice does not hang on the order the directory lists them in; capitals sort first, as the
  // exact ".GIF" would have.
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view candidate = entry->d_name;
    if (candidate.size() == base.size() + 4 && candidate.starts_with(base) &&
        is_gif_extension(candidate.substr(base.size())) && (found.empty() || candidate < found)) {
      found = candidate;
    }
  }
  closedir(listing);
  if (found.empty()) return name;
  return std::string(directory) + found;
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

  image_file = open_picture(find_picture_file(arguments[1]));
  int status = exit_shown;
  if (image_file == nullptr) {
    // The completed name, as DOS printed it, whatever spellings were looked for.
    console_print("\n\nCould not find %s\n", complete_file_name(arguments[1]).c_str());
    status = exit_not_found;
  } else {
    show_gif();
  }

  console_wait_key();
  closegraph();
  return status;
}
