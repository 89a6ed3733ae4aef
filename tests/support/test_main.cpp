// Every test program starts from none of the emulated machine's settings, so that a LORIMEX_BAUD
// or LORIMEX_DISPLAY in the environment of whoever runs the suite cannot pace, redirect or slow a
// test that never asked for it. A test that wants a setting sets it itself.
#include <gtest/gtest.h>

#include "support/machine_settings.h"

int main(int argc, char** argv) {
  unset_machine_settings();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
