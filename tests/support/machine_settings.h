// The emulated machine's settings are the environment's LORIMEX_* variables, whichever it has now
// or gains later; the suite's own variables (LORIMEX_TEST_*, such as the corpus directory) are not
// among them. A test starts from none of the machine's: the process runner leaves them out of the
// program's environment, and the in-process fixtures remove them from the test's own.
#pragma once

#include <string_view>

// Whether an environment entry ("NAME=VALUE", or a bare NAME) is one of the machine's settings.
bool is_machine_setting(std::string_view entry);

// Removes every one of the machine's settings from this process's environment.
void unset_machine_settings();
