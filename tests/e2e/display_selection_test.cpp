// Which display shows the screen, run as a user would with standard output into a pipe: what
// standard error says when the display asked for cannot start, silence when `auto` simply finds
// nothing to show on, and the same snapshot whichever display showed the screen.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A 2x2 picture with a 4-colour table. Every pixel follows a clear code, so all codes are three
// bits wide: clear 4, then the pixel, four times, then the end code 5.
std::vector<std::uint8_t> four_colour_gif() {
  return {
      'G',  'I',  'F',  '8',  '9', 'a', 2, 0, 2, 0,  // logical screen 2x2
      0x81, 0,    0,    // global table of 4 entries; background, aspect
      255,  0,    0,    // 0: red
      0,    255,  0,    // 1: green
      0,    0,    255,  // 2: blue
      252,  252,  252,  // 3: 6-bit 63, 63, 63
      0x2C, 0,    0,    0,    0,   2,   0, 2, 0, 0,  // image 2x2 at 0,0, plain, no local table
      2,                                             // minimum code size
      4,                                             // one sub-block of 4 bytes:
      0x04, 0x43, 0x71, 0x05,  // codes 4 0 4 1 4 2 4 3 5, 3 bits each, LSB first
      0,    0x3B,              // block terminator, trailer
  };
}

class DisplaySelection : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bytes = four_colour_gif();
    std::ofstream(dir_ / "pic.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Runs the viewer in mode 0 with `env`; the snapshot's bytes come back in `snapshot`.
  ProgramRun run(std::map<std::string, std::string> env, std::string& snapshot) const {
    const fs::path path = dir_ / "screen.png";
    fs::remove(path);
    ProgramOptions options;
    options.arguments = {"pic.gif"};
    options.input = "0\n";
    options.environment = std::move(env);
    options.environment["LORIMEX_SNAPSHOT"] = path.string();
    options.working_directory = dir_.string();
    ProgramRun result = run_lorimex(options);
    std::ifstream in(path, std::ios::binary);
    snapshot.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }

  ScratchDir scratch_{"lorimex-display"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(DisplaySelection, SaysOneLineWhenTheDisplayAskedForCannotStartAndNothingOtherwise) {
  std::string headless;
  const ProgramRun none = run({{"LORIMEX_DISPLAY", "none"}}, headless);
  ASSERT_EQ(none.status, 0) << none.err;
  ASSERT_FALSE(headless.empty());

  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string err;  // exact, or the start and end around SDL's own words
    std::string err_end;
  };
  const std::vector<Case> cases = {
      {"auto with no window system and no terminal", {}, "", ""},
      {"auto with a DISPLAY nobody answers", {{"DISPLAY", ":65000"}}, "", ""},
      {"the terminal asked for with output into a pipe",
       {{"LORIMEX_DISPLAY", "terminal"}},
       "lorimex: no terminal display (standard output is not a terminal); using none\n",
       ""},
      {"a window asked for with no window system",
       {{"LORIMEX_DISPLAY", "window"}},
       "lorimex: no window display (no window system answers); using none\n",
       ""},
      {"a window asked for on a DISPLAY nobody answers",
       {{"LORIMEX_DISPLAY", "window"}, {"DISPLAY", ":65000"}},
       "lorimex: no window display (no window system answers); using none\n",
       ""},
      {"a window on SDL's offscreen driver, asked for by name",
       {{"LORIMEX_DISPLAY", "window"}, {"SDL_VIDEODRIVER", "offscreen"}},
       "",
       ""},
      {"a window on a driver SDL does not have",
       {{"LORIMEX_DISPLAY", "window"}, {"SDL_VIDEODRIVER", "nosuchdriver"}},
       "lorimex: no window display (",
       "); using none\n"},
  };
  for (const Case& c : cases) {
    std::string snapshot;
    const ProgramRun r = run(c.env, snapshot);
    EXPECT_EQ(r.status, 0) << c.what;
    if (c.err_end.empty()) {
      EXPECT_EQ(r.err, c.err) << c.what;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with(c.err_end) &&
                  r.err.find('\n') == r.err.size() - 1)
          << c.what << ": " << r.err;
    }
    EXPECT_EQ(snapshot, headless) << c.what << ": the snapshot differs from the headless one";
  }
}

// An X server that takes connections and never answers them: a socket in the abstract namespace
// that X's clients look in first on Linux, listened on and never read. Its display's number, or
// -1 where none could be had.
class SilentXServer {
 public:
  SilentXServer() {
    for (int tries = 0; tries < 50 && number_ < 0; ++tries) {
      const int number = 60000 + (getpid() + tries * 97) % 5000;
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
          listen(fd, 8) == 0) {
        fd_ = fd;
        number_ = number;
      } else {
        close(fd);
      }
    }
  }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;
  ~SilentXServer() {
    if (fd_ >= 0) close(fd_);
  }
  int number() const { return number_; }

 private:
  int fd_ = -1;
  int number_ = -1;
};

// The window's start on its window system is made while the mode is asked for: a run that then
// ends without a display (no mode chosen) is not kept for ever by a server that never answers.
TEST_F(DisplaySelection, ARunThatNeedsNoDisplayIsNotKeptByAWindowSystemThatNeverAnswers) {
  const SilentXServer server;
  ASSERT_GE(server.number(), 0) << "no socket for a silent X server";
  for (const char* display : {"auto", "window"}) {
    SCOPED_TRACE(display);
    ProgramOptions options;
    options.arguments = {"pic.gif"};
    options.input = "x\n";
    options.environment = {{"LORIMEX_DISPLAY", display},
                           {"DISPLAY", ":" + std::to_string(server.number())}};
    options.working_directory = dir_.string();
    options.timeout = std::chrono::seconds(30);
    const ProgramRun r = run_lorimex(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lorimex: the display's window system did not answer\n");
  }
}

}  // namespace
