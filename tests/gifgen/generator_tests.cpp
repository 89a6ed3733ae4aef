// The lorimex-gifgen program: its command line, and the committed samples, which it must
// reproduce byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "tools/gif_encoder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

Outcome run_gifgen(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  options.program = LORIMEX_GIFGEN;
  options.arguments = arguments;
  const ProgramRun run = run_program(options);
  return {run.signal == 0 ? run.status : -1, run.out, run.err};
}

std::vector<std::string> gif_names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".gif") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Generator, SamplesAreReproducedByteForByte) {
  const fs::path committed = fs::path(LORIMEX_SOURCE_DIR) / "samples";
  ASSERT_TRUE(fs::is_directory(committed));
  const std::vector<std::string> expected = gif_names(committed);
  ASSERT_FALSE(expected.empty());

  const ScratchDir scratch("lorimex-gifgen");
  const fs::path made = scratch.path() / "samples";
  const Outcome run = run_gifgen({"--samples", made.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(gif_names(made), expected);
  for (const std::string& name : expected) {
    EXPECT_TRUE(read_file(made / name) == read_file(committed / name)) << name << " differs";
  }
}

// What the program writes is what the library makes of the same arguments.
TEST(Generator, WritesThePictureTheArgumentsName) {
  const struct {
    std::vector<std::string> arguments;
    const char* kind;
    std::uint16_t width;
    std::uint16_t height;
    bool interlaced;
    std::uint32_t seed;
  } cases[] = {
      {{"photo", "40", "30"}, "photo", 40, 30, false, 1},
      {{"noise", "17", "5", "--interlaced", "--seed", "9"}, "noise", 17, 5, true, 9},
      {{"--seed", "4294967295", "drawing", "--interlaced", "20", "21"},
       "drawing",
       20,
       21,
       true,
       4294967295u},
      {{"flat", "0", "0", "--seed", "0"}, "flat", 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    const ScratchDir scratch("lorimex-gifgen");
    const fs::path file = scratch.path() / "out.gif";
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(file.string());
    const Outcome run = run_gifgen(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    gifgen::EncodeOptions options;
    options.interlaced = c.interlaced;
    const auto expected =
        gifgen::encode_gif(gifgen::make_picture(c.kind, c.width, c.height, c.seed), options);
    EXPECT_TRUE(read_file(file) == expected) << c.kind << " " << c.width << "x" << c.height;
  }
}

TEST(Generator, RefusesABadCommandLineWithOneLineAndTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{}, "expected KIND WIDTH HEIGHT OUT.gif"},
      {{"photo", "10", "10"}, "expected KIND WIDTH HEIGHT OUT.gif"},
      {{"photo", "10", "10", "a.gif", "b.gif"}, "expected KIND WIDTH HEIGHT OUT.gif"},
      {{"sunset", "10", "10", "a.gif"}, "unknown picture kind 'sunset'"},
      {{"photo", "wide", "10", "a.gif"}, "WIDTH must be a number from 0 to 65535"},
      {{"photo", "10", "65536", "a.gif"}, "HEIGHT must be a number from 0 to 65535"},
      {{"photo", "10", "-1", "a.gif"}, "HEIGHT must be a number from 0 to 65535, not '-1'"},
      {{"photo", "10", "10x", "a.gif"}, "HEIGHT must be a number"},
      {{"photo", "10", "10", "a.gif", "--seed"}, "--seed needs a number"},
      {{"photo", "10", "10", "--seed", "-3", "a.gif"}, "the seed must be a number"},
      {{"photo", "10", "10", "a.gif", "--fast"}, "unknown option '--fast'"},
      {{"--samples"}, "--samples takes one directory"},
      {{"--samples", "a", "b"}, "--samples takes one directory"},
  };
  for (const auto& c : cases) {
    const ScratchDir scratch("lorimex-gifgen");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument.ends_with(".gif")) {
        argument = (scratch.path() / argument).string();
      }
    }
    const Outcome run = run_gifgen(arguments);
    EXPECT_EQ(run.status, 1) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: lorimex-gifgen KIND"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch.path() / "a.gif"));
  }
}

TEST(Generator, AFileThatCannotBeWrittenIsReported) {
  const ScratchDir scratch("lorimex-gifgen");
  const fs::path file = scratch.path() / "no-such-directory" / "out.gif";
  const Outcome run = run_gifgen({"flat", "2", "2", file.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot write " + file.string()), std::string::npos) << run.err;

  const fs::path blocked = scratch.path() / "plain-file";
  std::ofstream(blocked) << "x";
  const Outcome samples = run_gifgen({"--samples", (blocked / "samples").string()});
  EXPECT_EQ(samples.status, 2);
  EXPECT_NE(samples.err.find("cannot create"), std::string::npos) << samples.err;
}

TEST(Generator, HelpPrintsTheUsage) {
  const ScratchDir scratch("lorimex-gifgen");
  const Outcome run = run_gifgen({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: lorimex-gifgen", 0), 0u) << run.out;
}

}  // namespace
