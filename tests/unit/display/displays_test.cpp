// The table of displays: the names LORIMEX_DISPLAY takes and `auto`'s order, and the walk that
// falls back from a display that cannot start to the next with one line saying why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/backends.h"
#include "display/displays.h"

namespace {

using display::DisplayKind;

TEST(DisplayTable, NamesAndAutosOrderComeFromTheBackEndsThenNone) {
  const std::vector<DisplayKind> order = display::display_order(display::backend_kinds());
  EXPECT_EQ(display::display_names(order),
            (std::vector<std::string_view>{"auto", "window", "terminal", "none"}));
  // Without the module only `none` is there to choose.
  EXPECT_EQ(display::display_names(display::display_order({})),
            (std::vector<std::string_view>{"auto", "none"}));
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
      {"the next named is one with something to show on, though it is still tried",
       {broken_a, absent_b, good_c},
       std::nullopt,
       "abc",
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

}  // namespace
