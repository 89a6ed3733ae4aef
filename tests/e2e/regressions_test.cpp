// Every input that once made the decoder fail, kept under tests/regressions/ with a name for what
// it broke (README.md there lists them). Each goes through the built viewer, which must end on its
// own with status 0 and nothing on standard error (under the sanitizer build: no report), and then
// through show_gif in this process with the screen between guards, where every pixel must land on
// the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/show_gif.h"
#include "support/gif_builders.h"
#include "support/graphics_fixture.h"
#include "support/run_program.h"
#include "support/screen_guard.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> regression_files() {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(LORIMEX_SOURCE_DIR) / "tests/regressions")) {
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

giftest::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Regressions, EveryFileEndsOnItsOwnWithEveryPixelOnTheScreen) {
  const std::vector<fs::path> files = regression_files();
  if (files.empty()) GTEST_SKIP() << "no regression files yet";
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    ProgramOptions options;
    options.arguments = {file.string()};
    options.input = "6\n";  // the fuzz target's mode: the largest screen
    options.environment = {{"LORIMEX_DISPLAY", "none"}};
    options.timeout = std::chrono::seconds(30);
    const ProgramRun r = run_lorimex(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    // What hangs or crashes the viewer would hang or crash this process too, and hide the files
    // after it.
    if (r.timed_out || r.signal != 0) continue;

    TestGraphics graphics(6);
    ASSERT_TRUE(graphics.started());
    ScreenGuard guard;
    {
      const giftest::MemoryFile picture(read_all(file));
      ASSERT_TRUE(picture.is_open());
      show_gif();
    }
    std::string why;
    EXPECT_TRUE(guard.intact(why)) << why;
  }
}

}  // namespace
