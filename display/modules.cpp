#include "display/modules.h"

#include <dlfcn.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace display {

namespace {

void* open_module(const std::string& file, std::string& why_not) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    why_not = why != nullptr ? why : file;
  }
  return handle;
}

// The one module loaded in the background. Joined at the latest as the program's static objects
// are destroyed, before the loader runs the libraries' own finalisers: a thread still inside
// dlopen would be running their constructors.
struct Background {
  std::string file;
  std::thread thread;
  std::atomic<bool> done{false};
  void* handle = nullptr;
  std::string why_not;

  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (thread.joinable()) thread.join();
  }
};

Background& background() {
  static Background loading;
  return loading;
}

}  // namespace

void load_module_in_background(const std::string& file) {
  Background& loading = background();
  if (!loading.file.empty()) return;
  loading.file = file;
  try {
    loading.thread = std::thread([&loading] {
      loading.handle = open_module(loading.file, loading.why_not);
      loading.done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread: nothing is loaded ahead, and the first ask loads it.
    loading.file.clear();
  }
}

void* load_module(const std::string& file, std::string& why_not) {
  Background& loading = background();
  if (loading.file.empty() || file != loading.file) return open_module(file, why_not);
  if (loading.thread.joinable()) loading.thread.join();
  if (loading.handle == nullptr) why_not = loading.why_not;
  return loading.handle;
}

bool modules_ready() {
  Background& loading = background();
  return loading.file.empty() || loading.done.load(std::memory_order_acquire);
}

}  // namespace display
