// A C library's object held as a std::unique_ptr that hands it back to that library's own release
// function: one alias for every handle the displays keep (SDL windows, chafa canvases, glib
// strings).
#pragma once

#include <memory>

namespace display {

template <auto release>
struct Release {
  template <typename T>
  void operator()(T* handle) const {
    release(handle);
  }
};

template <typename T, auto release>
using CHandle = std::unique_ptr<T, Release<release>>;

}  // namespace display
