// Display modules loaded ahead on a thread of their own, and handed over once loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "display/modules.h"

namespace {

using namespace std::chrono_literals;

// One test: a run loads at most one module in the background, and so does this process.
TEST(Modules, OneLoadedInTheBackgroundIsHandedOverOnceLoadedAndOthersLoadAsAsked) {
  // zlib is linked by every program here (libpng's), so it is there to load by name.
  const std::string ahead = "libz.so.1";
  display::load_module_in_background(ahead);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!display::modules_ready() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(display::modules_ready());
  std::string why_not;
  void* handle = display::load_module(ahead, why_not);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(why_not, "");
  void* loaded = dlopen(ahead.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(handle, loaded);
  if (loaded != nullptr) dlclose(loaded);
  // Asked again, the same one.
  EXPECT_EQ(display::load_module(ahead, why_not), handle);
  // Another module is loaded when asked for, and one that is not there says why.
  const std::string missing = "lorimex-no-such-module.so";
  EXPECT_EQ(display::load_module(missing, why_not), nullptr);
  EXPECT_NE(why_not.find(missing), std::string::npos) << why_not;
}

}  // namespace
