// The decode-and-paint path against giflib, on the same GIF files held in memory.
//
// LORIMEX runs the whole first-image path of show_gif: the stream reader over an fmemopen stream,
// the code reader, the decompressor, the row painter and putpixel into the emulated screen, in the
// smallest mode that holds the picture (the 4000 x 3000 pictures are clipped to 1280 x 1024: every
// pixel is still decoded and goes through putpixel).
//
// The pictures: the GIF files named kind-WxH-order.gif (order plain or interlaced) in the folder
// that LORIMEX_BENCH_PICTURES names, made from real photographs and a drawing by
// bench/make_pictures.sh, and our generator's noise and flat pictures. Without the folder the
// generator's photo and drawing stand in, named gen-photo and gen-drawing: they are far more
// regular than real pictures and decode several times faster, so they are no measure of a photo.
// giflib runs DGifOpen on the same bytes and DGifGetLine for every row into one line buffer, which
// is its best case: it places no row anywhere.
//
// Each case is checked once before it is timed: the screen that show_gif paints must be what
// giflib decodes, pixel for pixel. After the runs the program prints the comparison table: ns per
// pixel of the picture for both and the ratio, from the medians when there are repetitions.
//
// With --instructions[=TEXT] it times nothing: under callgrind (bench/instructions.sh) it decodes
// each case whose name holds TEXT once with each decoder, and dumps callgrind's counts for each
// decode alone under the benchmark's name.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gif/show_gif.h"
#include "platform/graphics.h"
#include "platform/screen.h"
#include "platform/svga256.h"
#include "support/giflib_memory.h"
#include "support/graphics_fixture.h"
#include "tools/gif_encoder.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LORIMEX_HAVE_CALLGRIND 1
#endif

namespace {

struct Size {
  std::uint16_t width;
  std::uint16_t height;
  std::int16_t mode;  // the smallest mode that holds the picture, or the largest
};

Size size_of(unsigned width, unsigned height) {
  Size size{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 6};
  unsigned best_area = ~0u;
  for (std::size_t mode = 0; mode < platform::svga256_modes.size(); ++mode) {
    const platform::VideoMode& m = platform::svga256_modes[mode];
    const unsigned area = unsigned{m.width} * m.height;
    if (m.width >= width && m.height >= height && area < best_area) {
      best_area = area;
      size.mode = static_cast<std::int16_t>(mode);
    }
  }
  return size;
}

constexpr std::array<std::pair<unsigned, unsigned>, 3> generated_sizes = {
    {{320, 200}, {1024, 768}, {4000, 3000}}};
constexpr std::array<const char*, 4> kinds = {"photo", "drawing", "noise", "flat"};

struct Case {
  std::string name;       // kind/WxH/order
  std::string kind;       // for the generator: its name of the picture
  std::string file_name;  // a picture from the folder; empty for the generator's
  Size size{};
  bool interlaced = false;
  std::vector<std::uint8_t> file;  // made or read on first use: the big pictures take a while
  std::string fault;               // why the case cannot be timed; empty when it was checked
  bool checked = false;

  double pixels() const { return double(size.width) * size.height; }
};

std::string case_name(std::string_view kind, const Size& size, bool interlaced) {
  return std::string(kind) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) +
         (interlaced ? "/interlaced" : "/plain");
}

// The folder's pictures, by kind, size and order. A file whose name does not follow the pattern
// is not a case.
std::vector<Case> folder_cases(const std::filesystem::path& folder) {
  std::vector<Case> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    char kind[32] = {};
    char order[16] = {};
    unsigned width = 0;
    unsigned height = 0;
    if (std::sscanf(name.c_str(), "%31[a-z]-%ux%u-%15[a-z].gif", kind, &width, &height, order) !=
            4 ||
        width == 0 || height == 0 || width > 65535 || height > 65535 ||
        (std::string_view(order) != "plain" && std::string_view(order) != "interlaced")) {
      continue;
    }
    Case c;
    c.kind = kind;
    c.file_name = entry.path().string();
    c.size = size_of(width, height);
    c.interlaced = std::string_view(order) == "interlaced";
    c.name = case_name(c.kind, c.size, c.interlaced);
    found.push_back(std::move(c));
  }
  if (error) std::cerr << folder.string() << ": " << error.message() << "\n";
  const auto rank = [](const Case& c) {
    const auto at = std::find(kinds.begin(), kinds.end(), c.kind);
    return std::make_tuple(at - kinds.begin(), c.kind, c.pixels(), c.size.width, c.interlaced);
  };
  std::sort(found.begin(), found.end(),
            [&](const Case& a, const Case& b) { return rank(a) < rank(b); });
  return found;
}

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> made;
    const char* folder = std::getenv("LORIMEX_BENCH_PICTURES");
    const bool real = folder != nullptr && *folder != '\0';
    if (real) made = folder_cases(folder);
    for (const char* kind : kinds) {
      const bool stand_in =
          std::string_view(kind) == "photo" || std::string_view(kind) == "drawing";
      if (stand_in && real) continue;
      for (const auto& [width, height] : generated_sizes) {
        for (bool interlaced : {false, true}) {
          Case c;
          c.kind = kind;
          c.size = size_of(width, height);
          c.interlaced = interlaced;
          c.name = case_name(stand_in ? "gen-" + c.kind : c.kind, c.size, interlaced);
          made.push_back(std::move(c));
        }
      }
    }
    return made;
  }();
  return all;
}

// --- LORIMEX ---------------------------------------------------------------------------------

void lorimex_show(std::span<const std::uint8_t> file) {
  // fmemopen with "rb" only reads the buffer.
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
  if (stream == nullptr) std::abort();
  image_file = stream;
  show_gif();
  image_file = nullptr;
  std::fclose(stream);
}

// --- giflib ----------------------------------------------------------------------------------

// Decodes the first image, handing each line to `row` in the order the file holds them. False
// when giflib reports an error.
template <typename RowSink>
bool giflib_decode(std::span<const std::uint8_t> file, std::vector<GifPixelType>& line,
                   RowSink&& row, bool* interlaced = nullptr) {
  giflib_memory::Reader reader{file};
  int error = 0;
  GifFileType* gif = giflib_memory::open(reader, &error);
  if (gif == nullptr) return false;
  bool ok = false;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif, &label, &data) == GIF_ERROR) break;
      while (data != nullptr) {
        if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) break;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    if (interlaced != nullptr) *interlaced = gif->Image.Interlace;
    const int width = gif->Image.Width;
    const int height = gif->Image.Height;
    line.resize(static_cast<std::size_t>(std::max(width, 1)));
    ok = true;
    for (int y = 0; y < height && ok; ++y) {
      ok = DGifGetLine(gif, line.data(), width) == GIF_OK;
      if (ok) row(y, std::span<const GifPixelType>(line.data(), static_cast<std::size_t>(width)));
    }
    break;
  }
  DGifCloseFile(gif, &error);
  return ok;
}

// --- the check before timing -----------------------------------------------------------------

std::vector<int> interlaced_rows(int height) {
  std::vector<int> rows;
  constexpr int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : passes) {
    for (int y = pass[0]; y < height; y += pass[1]) rows.push_back(y);
  }
  return rows;
}

// Makes the case's file and compares show_gif's screen with giflib's pixels, clipped to it.
void prepare(Case& c) {
  if (c.checked || !c.fault.empty()) return;
  if (c.file_name.empty()) {
    const gifgen::Picture picture = gifgen::make_picture(c.kind, c.size.width, c.size.height);
    gifgen::EncodeOptions options;
    options.interlaced = c.interlaced;
    c.file = gifgen::encode_gif(picture, options);
  } else {
    std::ifstream in(c.file_name, std::ios::binary);
    c.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The name promises the size and the order that the table reports: the logical screen's
    // width and height, and the first image's interlace flag, must say the same.
    const auto word = [&](std::size_t at) {
      return unsigned(c.file[at]) | unsigned(c.file[at + 1]) << 8;
    };
    if (c.file.size() < 13 || word(6) != c.size.width || word(8) != c.size.height) {
      c.fault = c.file_name + " is not a GIF of the size its name gives";
      return;
    }
  }
  if (!start_test_graphics(c.size.mode)) {
    c.fault = "graphics did not start in mode " + std::to_string(c.size.mode);
    return;
  }
  const platform::Screen& screen = platform::screen();
  std::vector<std::uint8_t> expected(screen.pixels.size(), 0);
  const std::vector<int> order = interlaced_rows(c.size.height);
  std::vector<GifPixelType> line;
  bool interlaced = false;
  bool same_order = true;
  const bool decoded = giflib_decode(
      c.file, line,
      [&](int index, std::span<const GifPixelType> row) {
        same_order = same_order && interlaced == c.interlaced;
        const int y = c.interlaced ? order[static_cast<std::size_t>(index)] : index;
        if (y >= screen.height) return;
        const std::size_t count = std::min<std::size_t>(row.size(), screen.width);
        std::copy_n(row.begin(), count,
                    expected.begin() + static_cast<std::ptrdiff_t>(std::size_t(y) * screen.width));
      },
      &interlaced);
  if (!decoded || !same_order) {
    c.fault =
        !decoded ? "giflib cannot decode the picture" : "the picture's order is not its name's";
    return;
  }
  lorimex_show(c.file);
  const auto first = std::mismatch(expected.begin(), expected.end(), screen.pixels.begin());
  if (first.first != expected.end()) {
    const auto at = static_cast<std::size_t>(first.first - expected.begin());
    c.fault = "the screen differs from giflib at x " + std::to_string(at % screen.width) + ", y " +
              std::to_string(at / screen.width);
    return;
  }
  c.checked = true;
}

// --- the benchmarks --------------------------------------------------------------------------

// A name or message as Google Benchmark takes it: a const char* up to 1.7, a std::string from 1.8,
// which the const char* converts to.
const char* benchmark_text(const std::string& text) {
  return text.c_str();
}

void set_counters(benchmark::State& state, const Case& c) {
  state.counters["time/px"] = benchmark::Counter(
      c.pixels(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.file.size()));
}

void bench_lorimex(benchmark::State& state, std::size_t index) {
  Case& c = cases()[index];
  prepare(c);
  if (!c.fault.empty()) {
    state.SkipWithError(benchmark_text(c.fault));
    return;
  }
  // The check may have left another mode on the screen when cases run interleaved.
  if (!start_test_graphics(c.size.mode)) {
    state.SkipWithError("graphics did not start");
    return;
  }
  for (auto _ : state) {
    lorimex_show(c.file);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
}

void bench_giflib(benchmark::State& state, std::size_t index) {
  Case& c = cases()[index];
  prepare(c);
  if (!c.fault.empty()) {
    state.SkipWithError(benchmark_text(c.fault));
    return;
  }
  std::vector<GifPixelType> line;
  for (auto _ : state) {
    bool ok = giflib_decode(c.file, line, [](int, std::span<const GifPixelType> row) {
      benchmark::DoNotOptimize(row.data());
    });
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
}

// --- the table -------------------------------------------------------------------------------

double to_nanoseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return value;
    case benchmark::kMicrosecond:
      return value * 1e3;
    case benchmark::kMillisecond:
      return value * 1e6;
    case benchmark::kSecond:
      return value * 1e9;
  }
  return value;
}

// Whether a run was skipped (a case that cannot run calls SkipWithError). Google Benchmark up to
// 1.7 marks such a run with error_occurred, from 1.8 with skipped: the header at hand decides.
template <typename Run>
bool failed(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return static_cast<bool>(run.skipped);
  } else {
    return run.error_occurred;
  }
}

// The console output as usual, and every run's real time kept for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (failed(run)) continue;
      const std::string& name = run.run_name.function_name;
      const double ns = to_nanoseconds(run.GetAdjustedRealTime(), run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        runs_[name].push_back(ns);
      } else if (run.aggregate_name == "median") {
        medians_[name] = ns;
      }
    }
  }

  // The median time of one run of the named benchmark in ns, or a negative number when it did
  // not run.
  double median(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    const auto r = runs_.find(name);
    if (r == runs_.end() || r->second.empty()) return -1;
    std::vector<double> times = r->second;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  std::size_t repetitions(const std::string& name) const {
    const auto r = runs_.find(name);
    return r == runs_.end() ? 0 : r->second.size();
  }

 private:
  std::map<std::string, std::vector<double>> runs_;
  std::map<std::string, double> medians_;
};

void print_table(const TableReporter& reporter) {
  std::ostringstream table;
  table << std::fixed << std::setprecision(2);
  table << "\n| case | LORIMEX ns/px | giflib ns/px | LORIMEX / giflib |\n|---|---:|---:|---:|\n";
  bool any = false;
  for (const Case& c : cases()) {
    const double ours = reporter.median("lorimex/" + c.name);
    const double theirs = reporter.median("giflib/" + c.name);
    if (ours < 0 || theirs < 0) continue;
    any = true;
    table << "| " << c.name << " | " << ours / c.pixels() << " | " << theirs / c.pixels() << " | "
          << ours / theirs << " |\n";
  }
  if (!any) return;
  std::cout << table.str();
  std::cout << "(medians of the repetitions of each case; time per pixel of the picture)\n";
}

// --- instruction counts ------------------------------------------------------------------------

int count_instructions(std::string_view filter) {
#ifdef LORIMEX_HAVE_CALLGRIND
  std::vector<GifPixelType> line;
  for (Case& c : cases()) {
    if (c.name.find(filter) == std::string::npos) continue;
    prepare(c);
    if (!c.fault.empty()) {
      std::cerr << c.name << ": " << c.fault << "\n";
      return 1;
    }
    // The names outlive the requests, which read them after the statement that passes them.
    const std::string ours = "lorimex/" + c.name;
    const std::string theirs = "giflib/" + c.name;
    // Only the decode itself is instrumented; making and checking the picture runs at full speed.
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
    lorimex_show(c.file);
    CALLGRIND_DUMP_STATS_AT(ours.c_str());
    giflib_decode(c.file, line, [](int, std::span<const GifPixelType>) {});
    CALLGRIND_DUMP_STATS_AT(theirs.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
  }
  closegraph();
  return 0;
#else
  (void)filter;
  std::cerr << "built without valgrind/callgrind.h: no instruction counts\n";
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view instructions = "--instructions";
  if (argc == 2 && std::string_view(argv[1]).starts_with(instructions)) {
    std::string_view filter = std::string_view(argv[1]).substr(instructions.size());
    if (filter.starts_with('=')) filter.remove_prefix(1);
    return count_instructions(filter);
  }
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    const auto unit = c.size.width > 1024 ? benchmark::kMillisecond : benchmark::kMicrosecond;
    benchmark::RegisterBenchmark(benchmark_text("lorimex/" + c.name), bench_lorimex, i)->Unit(unit);
    benchmark::RegisterBenchmark(benchmark_text("giflib/" + c.name), bench_giflib, i)->Unit(unit);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter);
  closegraph();
  return 0;
}
