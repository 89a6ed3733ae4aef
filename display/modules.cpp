#include "display/modules.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// How long a run that ends before it needed its display waits for the thread getting it ready.
constexpr std::chrono::seconds loading_wait{2};

// The one module loaded in the background, and got ready there. Joined at the latest as the
// program's static objects are destroyed, before the loader runs the libraries' own finalisers:
// a thread still inside dlopen would be running their constructors.
struct Background {
  std::string file;
  std::string ready_entry;
  std::thread thread;
  std::atomic<bool> done{false};
  void* handle = nullptr;
  std::string why_not;

  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (!thread.joinable()) return;
    // A window system that takes the connection and never answers would keep the thread in its
    // start for ever, and the run with it, though the run never needed it: the run ends without
    // it, and says so.
    const auto give_up = std::chrono::steady_clock::now() + loading_wait;
    while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done.load(std::memory_order_acquire)) {
      std::fputs("lorimex: the display's window system did not answer\n", stderr);
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
    thread.join();
  }
};

Background& background() {
  static Background loading;
  return loading;
}

}  // namespace

void load_module_in_background(const std::string& file, const std::string& ready_entry) {
  Background& loading = background();
  if (!loading.file.empty()) return;
  loading.file = file;
  loading.ready_entry = ready_entry;
  try {
    loading.thread = std::thread([&loading] {
      loading.handle = open_module(loading.file, loading.why_not);
      if (loading.handle != nullptr && !loading.ready_entry.empty()) {
        if (void* entry = dlsym(loading.handle, loading.ready_entry.c_str())) {
          reinterpret_cast<void (*)()>(entry)();
        }
      }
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
