// Pictures that arrive through a pipe, through the built viewer: a named pipe whose writer is
// there, early or late, and a pipe named by its descriptor; and names that never end or hold no
// bytes, which are refused without being read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dialogue.h"
#include "support/png_reader.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace dialogue;
using namespace std::chrono_literals;

std::string sample_bytes() {
  std::ifstream in(std::string(LORIMEX_SOURCE_DIR) + "/samples/photo-320x200.gif",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put <= 0) return false;
    at += static_cast<std::size_t>(put);
  }
  return true;
}

class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = sample_bytes();
    ASSERT_GT(picture_.size(), 1000u);
    std::ofstream(dir_ / "file.gif", std::ios::binary) << picture_;
    const ProgramRun r = view("file.gif");
    ASSERT_EQ(r.status, 0);
    reference_ = read_palette_png(snapshot());
    ASSERT_TRUE(reference_.has_value());
    fs::remove(snapshot());
  }

  ProgramRun view(const std::string& name) const {
    ProgramOptions options;
    options.arguments = {name};
    options.input = "0\n\n";
    options.environment = {{"LORIMEX_DISPLAY", "none"}, {"LORIMEX_SNAPSHOT", snapshot()}};
    options.working_directory = dir_.string();
    options.timeout = 20s;
    return run_lorimex(options);
  }

  std::string snapshot() const { return (dir_ / "screen.png").string(); }

  // The screen of the last run is the picture read from the plain file.
  void expect_the_picture(const ProgramRun& r) const {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, banner + menu);
    EXPECT_EQ(r.status, 0);
    const std::optional<PaletteImage> png = read_palette_png(snapshot());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->palette, reference_->palette);
    EXPECT_TRUE(png->indices == reference_->indices) << "the screen differs from the file's";
  }

  ScratchDir scratch_{"lorimex-pipes"};
  const fs::path dir_ = scratch_.path();
  std::string picture_;
  std::optional<PaletteImage> reference_;
};

// A named pipe with a writer, which opens it (and so waits for the viewer), then pauses before its
// first byte and in the middle: the viewer reads up to the writer's end, not to the first pause.
TEST_F(Pipes, ANamedPipeIsReadToItsWritersEnd) {
  struct Case {
    const char* what;
    std::chrono::milliseconds before, between;
  };
  const Case cases[] = {
      {"writing at once", 0ms, 0ms},
      {"writing after a pause", 300ms, 0ms},
      {"pausing half way", 0ms, 300ms},
  };
  const fs::path fifo = dir_ / "pipe.gif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The writer holds the pipe before the viewer starts, as `cat pic.gif > pipe.gif &` does once
    // it runs: a writer thread that had not yet reached its open would leave the viewer a pipe
    // without a writer. A reader of the test's own, which reads nothing, lets the writer's open
    // return at once, and the viewer starts when it has.
    const int holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    std::promise<void> writing;
    std::thread writer([&] {
      // Close-on-exec, or the viewer would inherit a writer of its own pipe and never see the end.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      writing.set_value();
      if (fd < 0) return;
      std::this_thread::sleep_for(c.before);
      const std::size_t half = picture_.size() / 2;
      write_all(fd, picture_.substr(0, half));
      std::this_thread::sleep_for(c.between);
      write_all(fd, picture_.substr(half));
      ::close(fd);
    });
    writing.get_future().wait();
    const ProgramRun r = view("pipe.gif");
    writer.join();
    ::close(holder);
    expect_the_picture(r);
    fs::remove(snapshot());
  }
}

// A pipe named by its descriptor, as a shell's process substitution passes one. The name needs a
// dot, or ".GIF" is appended: /dev/fd/N is looked for as /dev/fd/N.GIF.
TEST_F(Pipes, APipeNamedByItsDescriptorIsReadWhenTheNameHasADot) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // the read end is inherited by the viewer, under the same number
  ASSERT_LT(picture_.size(), 65536u) << "the whole picture must fit in the pipe";
  ASSERT_TRUE(write_all(ends[1], picture_));
  ::close(ends[1]);

  const std::string number = std::to_string(ends[0]);
  const ProgramRun undotted = view("/dev/fd/" + number);
  EXPECT_EQ(undotted.out, banner + menu + could_not_find("/dev/fd/" + number + ".GIF"));
  EXPECT_EQ(undotted.status, 2);
  fs::remove(snapshot());

  const ProgramRun r = view("/dev/./fd/" + number);
  ::close(ends[0]);
  expect_the_picture(r);
}

// What is neither a file nor a pipe with a writer is refused at once: devices that never end or
// hold nothing, and a pipe nobody writes to.
TEST_F(Pipes, NamesWithNoEndOrNoBytesAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir_ / "silent.gif").c_str(), 0600), 0);
  for (const std::string name : {"/dev/./zero", "/dev/./urandom", "/dev/./null", "silent.gif"}) {
    SCOPED_TRACE(name);
    const ProgramRun r = view(name);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, banner + menu + could_not_find(name));
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
