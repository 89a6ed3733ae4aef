// Graphics started in a chosen mode for tests that paint, headless, on the default adapter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

// One of the machine's settings that a test gives the mode set, as NAME and VALUE.
using TestSetting = std::pair<const char*, const char*>;

// Starts graphics in `mode` with the headless display (closing graphics first if they are on),
// from none of the machine's settings but `settings`. Returns false if the kernel did not start
// them.
bool start_test_graphics(std::int16_t mode, std::initializer_list<TestSetting> settings = {});

// RAII form: graphics on for the scope.
class TestGraphics {
 public:
  explicit TestGraphics(std::int16_t mode);
  ~TestGraphics();
  TestGraphics(const TestGraphics&) = delete;
  TestGraphics& operator=(const TestGraphics&) = delete;
  bool started() const { return started_; }

 private:
  bool started_;
};
