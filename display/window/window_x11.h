// What the window display needs of Xlib itself, beside SDL.
#pragma once

namespace display {

// When the connection to the X server breaks, Xlib calls exit(), and the teardown that exit()
// runs in the libraries can wait for ever on the dead connection. From this call on a broken
// connection ends the program at once instead: the terminal given back, one line on standard
// error, status 1.
void end_at_once_on_lost_x_connection();

}  // namespace display
