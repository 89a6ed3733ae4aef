#include "gif/gif_state.h"

namespace gif {

State state{};

void reset_state() {
  state = State{};
}

}  // namespace gif
