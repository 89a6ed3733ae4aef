// The table of displays: the names LORIMEX_DISPLAY takes and `auto`'s order, the module each row
// is found in, the first display a run would try, and the walk that falls back from a display
// that cannot start to the next with one line saying why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/displays.h"

namespace {

using display::DisplayKind;

TEST(DisplayTable, NamesAndAutosOrderAreTheTablesWithTheirModulesAndNoneLast) {
  const std::span<const DisplayKind> table = display::display_table();
  EXPECT_EQ(display::display_names(table),
            (std::vector<std::string_view>{"auto", "window", "terminal", "none"}));
  ASSERT_EQ(table.size(), 3U);
  // Each back end is a module of its own, opened through the C name in it; `none` is the
  // program's own.
  EXPECT_EQ(table[0].module, "lorimex_window.so");
  EXPECT_EQ(table[0].entry, "lorimex_window_display");
  EXPECT_EQ(table[0].open, nullptr);
  EXPECT_EQ(table[1].module, "lorimex_terminal.so");
  EXPECT_EQ(table[1].entry, "lorimex_terminal_display");
  EXPECT_EQ(table[1].open, nullptr);
  EXPECT_TRUE(table[2].module.empty());
  EXPECT_NE(table[2].open, nullptr);
}

// Stand-in displays: which were tried, in order, and which one started.
std::string tried;

class Shown final : public platform::Display {
 public:
  void wait_key(const platform::Screen& /*screen*/) override {}
};

template <char name>
std::unique_ptr<platform::Display> starts(const platform::Screen& /*screen*/,
                                          std::string& /*why_not*/) {
  tried += name;
  return std::make_unique<Shown>();
}

template <char name>
std::unique_ptr<platform::Display> has_nothing_to_show_on(const platform::Screen& /*screen*/,
                                                          std::string& /*why_not*/) {
  tried += name;
  return nullptr;
}

template <char name>
std::unique_ptr<platform::Display> breaks(const platform::Screen& /*screen*/,
                                          std::string& why_not) {
  tried += name;
  why_not = "it broke";
  return nullptr;
}

bool absent() {
  return false;
}

// What the walk says on `said`, as text.
struct Said {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  ~Said() {
    if (file != nullptr) std::fclose(file);
    std::free(text);
  }
  Said() = default;
  Said(const Said&) = delete;
  Said& operator=(const Said&) = delete;
  std::string read() const {
    std::fflush(file);
    return std::string(text, size);
  }
};

TEST(DisplayTable, FallsBackInOrderWithOneLineWhereThePersonMustBeTold) {
  struct Case {
    const char* what;
    std::vector<DisplayKind> order;
    std::optional<std::size_t> wanted;
    std::string tried;
    std::string said;
  };
  const DisplayKind silent_a{"a", "a", has_nothing_to_show_on<'a'>, "a is away", nullptr};
  const DisplayKind broken_a{"a", "a", breaks<'a'>, "a is away", nullptr};
  const DisplayKind silent_b{"b", "b", has_nothing_to_show_on<'b'>, "b is away", nullptr};
  const DisplayKind absent_b{"b", "b", has_nothing_to_show_on<'b'>, "b is away", absent};
  const DisplayKind good_b{"b", "b", starts<'b'>, "", nullptr};
  const DisplayKind good_c{"c", "c", starts<'c'>, "", nullptr};
  const std::vector<Case> cases = {
      {"auto passes displays with nothing to show on without a word",
       {silent_a, silent_b, good_c},
       std::nullopt,
       "abc",
       ""},
      {"auto tells a display that broke, naming the next",
       {broken_a, good_b, good_c},
       std::nullopt,
       "ab",
       "lorimex: no a display (it broke); using b\n"},
      {"a display with nothing to show on is neither named next nor tried",
       {broken_a, absent_b, good_c},
       std::nullopt,
       "ac",
       "lorimex: no a display (it broke); using c\n"},
      {"under auto, nor when it comes first",
       {absent_b, broken_a, good_c},
       std::nullopt,
       "ac",
       "lorimex: no a display (it broke); using c\n"},
      {"asked for by name it is tried all the same, and told with its table reason",
       {broken_a, absent_b, good_c},
       1,
       "bc",
       "lorimex: no b display (b is away); using c\n"},
      {"after a display asked for by name it is passed over too",
       {broken_a, absent_b, good_c},
       0,
       "ac",
       "lorimex: no a display (it broke); using c\n"},
      {"a display asked for by name that declines is told with its table reason",
       {silent_a, good_b, good_c},
       0,
       "ab",
       "lorimex: no a display (a is away); using b\n"},
      {"a display asked for by name starts the walk at itself",
       {broken_a, silent_b, good_c},
       1,
       "bc",
       "lorimex: no b display (b is away); using c\n"},
      {"the first that starts ends the walk", {good_b, good_c}, std::nullopt, "b", ""},
  };
  const platform::Screen screen;
  for (const Case& c : cases) {
    tried.clear();
    Said said;
    ASSERT_NE(said.file, nullptr);
    const std::unique_ptr<platform::Display> shown =
        display::open_in_order(c.order, c.wanted, screen, said.file);
    EXPECT_NE(dynamic_cast<Shown*>(shown.get()), nullptr) << c.what;
    EXPECT_EQ(tried, c.tried) << c.what;
    EXPECT_EQ(said.read(), c.said) << c.what;
  }
}

TEST(DisplayTable, NoneStartsWhenNoDisplayDoes) {
  const std::vector<DisplayKind> order = {
      {"a", "a", breaks<'a'>, "", nullptr},
      {"b", "b", has_nothing_to_show_on<'b'>, "", nullptr},
  };
  tried.clear();
  Said said;
  ASSERT_NE(said.file, nullptr);
  const platform::Screen screen;
  const std::unique_ptr<platform::Display> shown =
      display::open_in_order(order, std::nullopt, screen, said.file);
  EXPECT_NE(shown, nullptr);
  EXPECT_EQ(dynamic_cast<Shown*>(shown.get()), nullptr);
  EXPECT_EQ(tried, "ab");
  EXPECT_EQ(said.read(), "lorimex: no a display (it broke); using b\n");
}

TEST(DisplayTable, AModuleThatDoesNotLoadIsADisplayThatCannotStartNamingTheNext) {
  const DisplayKind unbuilt{"m",
                            "m",
                            nullptr,
                            "m is away",
                            nullptr,
                            "lorimex_no_such_module.so",
                            "lorimex_no_such_display"};
  const DisplayKind good_c{"c", "c", starts<'c'>, "", nullptr};
  const std::string path = display::module_path(unbuilt.module);
  ASSERT_FALSE(path.empty());
  const platform::Screen screen;
  // Twice: the second walk finds the failure kept from the first, and says it the same way.
  for (int walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk);
    tried.clear();
    Said said;
    ASSERT_NE(said.file, nullptr);
    const std::unique_ptr<platform::Display> shown = display::open_in_order(
        std::vector<DisplayKind>{unbuilt, good_c}, std::nullopt, screen, said.file);
    EXPECT_NE(dynamic_cast<Shown*>(shown.get()), nullptr);
    EXPECT_EQ(tried, "c");
    const std::string line = said.read();
    const std::string opening = "lorimex: no m display (its module did not load: " + path;
    EXPECT_EQ(line.substr(0, opening.size()), opening) << line;
    EXPECT_TRUE(line.ends_with("); using c\n")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

TEST(DisplayTable, ModulesAreFoundBesideTheProgramsFolder) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(
      display::module_path("lorimex_window.so"),
      (program.parent_path().parent_path() / "lib/lorimex/displays/lorimex_window.so").string());
}

TEST(DisplayTable, TheFirstToTryIsTheNamedRowElseAutosFirstWithSomethingToShowOn) {
  const DisplayKind absent_b{"b", "b", has_nothing_to_show_on<'b'>, "", absent};
  const DisplayKind silent_a{"a", "a", has_nothing_to_show_on<'a'>, "", nullptr};
  const DisplayKind good_c{"c", "c", starts<'c'>, "", nullptr};
  const std::vector<DisplayKind> order{absent_b, silent_a, good_c};
  const struct {
    const char* asked;
    std::string_view first;
  } cases[] = {
      {nullptr, "a"},
      {"", "a"},
      {"auto", "a"},
      // asked for by name, though it has nothing to show on
      {"b", "b"},
      {"c", "c"},
      // a bad value is taken as `auto`
      {"bogus", "a"},
  };
  for (const auto& c : cases) {
    const DisplayKind* first = display::first_to_try(order, c.asked);
    ASSERT_NE(first, nullptr) << (c.asked != nullptr ? c.asked : "(unset)");
    EXPECT_EQ(first->name, c.first) << (c.asked != nullptr ? c.asked : "(unset)");
  }
  EXPECT_EQ(display::first_to_try(std::vector<DisplayKind>{absent_b}, nullptr), nullptr);
  // Nothing was opened to tell.
  tried.clear();
  (void)display::first_to_try(order, nullptr);
  EXPECT_EQ(tried, "");
}

// The process's environment and standard output as one case of first_module_to_try needs them,
// put back when it ends, with what the call wrote on standard error kept.
class FirstModuleRun {
 public:
  FirstModuleRun(const std::map<std::string, std::string>& settings, bool output_is_terminal) {
    for (const char* name : {"LORIMEX_DISPLAY", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
      const char* value = std::getenv(name);
      if (value != nullptr) kept_[name] = value;
      const auto set = settings.find(name);
      if (set != settings.end()) {
        setenv(name, set->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    if (output_is_terminal) {
      controller_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (controller_ >= 0 && grantpt(controller_) == 0 && unlockpt(controller_) == 0) {
        output_ = open(ptsname(controller_), O_RDWR | O_NOCTTY);
      }
    } else {
      output_ = open("/dev/null", O_WRONLY);
    }
    errors_ = std::tmpfile();
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    if (output_ >= 0) dup2(output_, STDOUT_FILENO);
    if (errors_ != nullptr) dup2(fileno(errors_), STDERR_FILENO);
  }
  ~FirstModuleRun() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    if (output_ >= 0) close(output_);
    if (controller_ >= 0) close(controller_);
    if (errors_ != nullptr) std::fclose(errors_);
    for (const char* name : {"LORIMEX_DISPLAY", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
      const auto value = kept_.find(name);
      if (value != kept_.end()) {
        setenv(name, value->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  FirstModuleRun(const FirstModuleRun&) = delete;
  FirstModuleRun& operator=(const FirstModuleRun&) = delete;

  bool ready() const { return output_ >= 0 && errors_ != nullptr; }
  std::string errors() const {
    std::fflush(stderr);
    std::string text;
    if (std::fseek(errors_, 0, SEEK_SET) != 0) return text;
    for (int c = std::fgetc(errors_); c != EOF; c = std::fgetc(errors_))
      text += static_cast<char>(c);
    return text;
  }

 private:
  std::map<std::string, std::string> kept_;
  int controller_ = -1;
  int output_ = -1;
  std::FILE* errors_ = nullptr;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

TEST(DisplayTable, TheFirstModuleToTryIsReadFromTheEnvironmentWithoutAWord) {
  const std::string window = display::module_path("lorimex_window.so");
  const std::string terminal = display::module_path("lorimex_terminal.so");
  const struct {
    const char* what;
    std::map<std::string, std::string> settings;
    bool output_is_terminal;
    std::optional<std::string> module;
  } cases[] = {
      {"none needs no module", {{"LORIMEX_DISPLAY", "none"}, {"DISPLAY", ":9"}}, true, {}},
      {"the window by name, with no window system", {{"LORIMEX_DISPLAY", "window"}}, false, window},
      {"the terminal by name, into no terminal",
       {{"LORIMEX_DISPLAY", "terminal"}},
       false,
       terminal},
      {"auto with an X server named", {{"DISPLAY", ":9"}}, true, window},
      {"auto with a Wayland compositor named", {{"WAYLAND_DISPLAY", "wayland-9"}}, false, window},
      {"auto with SDL's driver named", {{"SDL_VIDEODRIVER", "x11"}}, false, window},
      {"auto with no window system, on a terminal", {{"DISPLAY", ""}}, true, terminal},
      {"auto with nothing to show on", {{"LORIMEX_DISPLAY", "auto"}}, false, {}},
      {"a bad value, as auto", {{"LORIMEX_DISPLAY", "windows"}}, true, terminal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> module;
    std::string said;
    {
      FirstModuleRun run(c.settings, c.output_is_terminal);
      ASSERT_TRUE(run.ready());
      module = display::first_module_to_try();
      said = run.errors();
    }
    EXPECT_EQ(module, c.module);
    EXPECT_EQ(said, "");
  }
}

}  // namespace
