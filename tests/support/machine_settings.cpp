#include "support/machine_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

bool is_machine_setting(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("LORIMEX_") && !name.starts_with("LORIMEX_TEST_");
}

void unset_machine_settings() {
  // The names first: unsetenv changes environ under a loop over it.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (is_machine_setting(entry)) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}
