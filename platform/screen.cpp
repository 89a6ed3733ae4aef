#include "platform/screen.h"

namespace platform {

Screen& screen() {
  static Screen the_screen;
  return the_screen;
}

}  // namespace platform
