// The picture arriving over a paced line (LORIMEX_BAUD) and shown while it is painted, end to end:
// the line's time, the refused settings, the snapshot, and the frames a terminal display writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "tools/gif_encoder.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The raster attributes ("Pan;Pad;Ph;Pv) of every sixel image in `out`: their sizes in pixels.
std::vector<std::string> sixel_sizes(const std::string& out) {
  std::vector<std::string> sizes;
  for (std::size_t at = out.find("\x1bP"); at != std::string::npos;
       at = out.find("\x1bP", at + 1)) {
    const std::size_t quote = out.find("\"1;1;", at);
    const std::size_t end = out.find_first_not_of("0123456789;", quote + 5);
    if (quote == std::string::npos || end == std::string::npos) break;
    sizes.push_back(out.substr(quote + 5, end - quote - 5));
  }
  return sizes;
}

class Arrival : public ::testing::Test {
 protected:
  // A photograph of about 2 KB (our generator's, 64 x 40, 256 colours).
  std::size_t write_picture() const {
    const auto bytes = gifgen::encode_gif(gifgen::make_picture("photo", 64, 40, 3));
    std::ofstream(dir_ / "pic.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return bytes.size();
  }

  struct Timed {
    ProgramRun run;
    double seconds;
  };

  Timed headless(std::map<std::string, std::string> env, const std::string& snapshot) const {
    ProgramOptions options;
    options.arguments = {"pic.gif"};
    options.input = "0\n";
    options.environment = std::move(env);
    options.environment["LORIMEX_DISPLAY"] = "none";
    options.environment["LORIMEX_SNAPSHOT"] = (dir_ / snapshot).string();
    options.working_directory = dir_.string();
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run = run_lorimex(options);
    return {run, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }

  // The terminal display drawing sixels on a terminal of the program's own; `key_after` from the
  // start a key is typed.
  ProgramRun on_terminal(std::map<std::string, std::string> env,
                         std::chrono::milliseconds key_after) const {
    ProgramOptions options;
    options.arguments = {"pic.gif"};
    options.terminal = true;
    options.input = "0\n";
    options.hold_input = key_after;
    options.late_input = "k";
    options.environment = std::move(env);
    options.environment["LORIMEX_DISPLAY"] = "terminal";
    options.environment["LORIMEX_TERMINAL"] = "sixels";
    options.environment["LORIMEX_SNAPSHOT"] = (dir_ / "shown.png").string();
    options.working_directory = dir_.string();
    options.timeout = std::chrono::seconds(20);
    return run_lorimex(options);
  }

  ScratchDir scratch_{"lorimex-arrival"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(Arrival, APacedRunTakesTheLinesTimeAndPaintsTheSameScreen) {
  const std::size_t size = write_picture();
  ASSERT_GT(size, 1500u);
  ASSERT_LT(size, 2500u);
  const Timed unpaced = headless({}, "unpaced.png");
  ASSERT_EQ(unpaced.run.status, 0) << unpaced.run.err;
  const Timed paced = headless({{"LORIMEX_BAUD", "19200"}}, "paced.png");
  ASSERT_EQ(paced.run.status, 0) << paced.run.err;
  EXPECT_EQ(paced.run.err, "");
  EXPECT_EQ(paced.run.out, unpaced.run.out);
  // 10 bits a byte: 1920 bytes a second. Generous bounds; this is no timing test.
  const double line_time = static_cast<double>(size) * 10.0 / 19200.0;
  EXPECT_GE(paced.seconds, 0.9 * line_time);
  EXPECT_LE(paced.seconds, 1.5 * line_time);
  EXPECT_LT(unpaced.seconds, 0.5 * line_time) << "the unpaced run is paced";
  const std::string expected = read_file(dir_ / "unpaced.png");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(read_file(dir_ / "paced.png"), expected);
}

TEST_F(Arrival, ARateThatIsNoNumberFrom300To115200IsRefusedWithOneLine) {
  const std::size_t size = write_picture();
  const double line_time_at_300 = static_cast<double>(size) * 10.0 / 300.0;
  for (const char* value : {"299", "115201", "0", "fast", "9600bps", "-1200"}) {
    SCOPED_TRACE(value);
    const Timed run = headless({{"LORIMEX_BAUD", value}}, "screen.png");
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.err,
              "lorimex: LORIMEX_BAUD must be a number from 300 to 115200; using no pacing\n");
    // No pacing: nowhere near the time of even the slowest line.
    EXPECT_LT(run.seconds, line_time_at_300 / 10);
  }
}

TEST_F(Arrival, AQuickPictureIsDrawnOnlyAtTheModeSetAndTheKeyWait) {
  write_picture();
  const ProgramRun r = on_terminal({}, std::chrono::milliseconds(1500));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.ended_before_late_input);
  // The black screen of the mode set, then the picture: the same two frames as ever.
  const std::vector<std::string> sizes = sixel_sizes(r.out);
  ASSERT_EQ(sizes.size(), 2u) << "frames: " << count_of(r.out, "\x1bP");
  EXPECT_EQ(sizes[0], sizes[1]);
}

TEST_F(Arrival, APacedPictureIsDrawnInBandsAsItArrivesAndWholeAtTheKeyWait) {
  const std::size_t size = write_picture();
  const auto line_time = std::chrono::milliseconds(size * 10 * 1000 / 19200);
  const ProgramRun r =
      on_terminal({{"LORIMEX_BAUD", "19200"}}, line_time + std::chrono::seconds(1));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.ended_before_late_input) << "the wait ended before the key";
  const std::vector<std::string> sizes = sixel_sizes(r.out);
  // About ten frames a second while the second of painting lasts.
  ASSERT_GE(sizes.size(), 5u);
  EXPECT_EQ(sizes.front(), sizes.back()) << "the last frame is not the whole picture";
  // The first frame while it paints is the whole picture again: the file's palette has come into
  // the DAC since the mode set's frame, and a DAC write recolours the rows not yet painted too.
  EXPECT_EQ(sizes[1], sizes.front()) << "the palette is not shown on the whole screen";
  for (std::size_t i = 2; i + 1 < sizes.size(); ++i) {
    // Bands as wide as the picture and less high.
    const std::string width = sizes.front().substr(0, sizes.front().find(';'));
    EXPECT_EQ(sizes[i].substr(0, sizes[i].find(';')), width) << sizes[i];
    EXPECT_NE(sizes[i], sizes.front()) << "frame " << i << " is the whole picture";
  }
}

TEST_F(Arrival, AKeyTypedWhileThePictureArrivesEndsTheWaitOnceItIsPainted) {
  const std::size_t size = write_picture();
  const auto line_time = std::chrono::milliseconds(size * 10 * 1000 / 19200);
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun r = on_terminal({{"LORIMEX_BAUD", "19200"}}, line_time / 3);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
  // The key was kept: the whole picture was painted and shown, and the wait ended at once.
  EXPECT_GE(seconds, 0.9 * static_cast<double>(line_time.count()) / 1000.0);
  const std::vector<std::string> sizes = sixel_sizes(r.out);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.front(), sizes.back());
  const Timed unpaced = headless({}, "unpaced.png");
  EXPECT_EQ(read_file(dir_ / "shown.png"), read_file(dir_ / "unpaced.png"));
}

}  // namespace
