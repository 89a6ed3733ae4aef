// Each input is what a terminal sends back to the query, as it arrives in reads, and the clues the
// program has besides. The reads go through the reader's own gatherer, the answer through
// parse_query_reply, the reply and the clues through choose_pixel_mode; after each input the
// target checks what must hold whatever the terminal sent.
//
// The input:
//   byte 0   the clues: bits 0-2 LORIMEX_TERMINAL (0 unset, 1-4 kitty, sixels, iterm2, symbols,
//            5-7 unset), bit 3 inside a multiplexer, bits 4-6 the environment's guess (0 none,
//            1-4 as for the setting, 5-7 none), bit 7 the terminal was asked
//   byte 1   how the bytes arrive: bits 0-6 the deadline passes after this many reads (0: not
//            before the last), bit 7 the terminal never stops: after the last read comes the first
//            again
//   then     the reads, each a length byte and that many bytes (fewer where the input ends)
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/terminal/terminal_control.h"
#include "display/terminal/terminal_protocols.h"
#include "display/terminal/terminal_query.h"

namespace {

using display::AnswerGatherer;
using display::PixelMode;
using display::QueryReply;

constexpr std::array<std::string_view, 8> settings{"",        "kitty", "sixels", "iterm2",
                                                   "symbols", "",      "",       ""};
constexpr std::array<std::optional<PixelMode>, 8> guesses{
    std::nullopt,       PixelMode::kitty, PixelMode::sixels, PixelMode::iterm2,
    PixelMode::symbols, std::nullopt,     std::nullopt,      std::nullopt};

// Six digits, as parse_query_reply reads them at most.
constexpr std::uint32_t largest_told = 999999;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "lorimex fuzz: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char byte : whole) {
    if (at < part.size() && part[at] == byte) ++at;
  }
  return at == part.size();
}

bool same_gathering(const AnswerGatherer& a, const AnswerGatherer& b) {
  return a.answer() == b.answer() && a.after() == b.after() && a.wants_more() == b.wants_more();
}

// Whether a clue names `mode`: no mode is chosen that nothing told of, but symbols, which every
// terminal shows.
bool told_of(PixelMode mode, const display::PixelModeClues& clues) {
  if (mode == PixelMode::symbols) return true;
  if (display::pixel_mode_named(clues.setting) == mode || clues.from_environment == mode) {
    return true;
  }
  if (clues.reply == nullptr) return false;
  return (mode == PixelMode::kitty && clues.reply->kitty) ||
         (mode == PixelMode::sixels && clues.reply->sixels);
}

}  // namespace

// libFuzzer's entry point, by the name it calls.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t clue_bits = size > 0 ? data[0] : 0;
  const std::uint8_t arrival = size > 1 ? data[1] : 0;
  std::vector<std::string_view> reads;
  bool any_bytes = false;
  for (std::size_t at = 2; at < size;) {
    const std::size_t length = data[at++];
    reads.push_back(input.substr(at, length));
    any_bytes = any_bytes || !reads.back().empty();
    at += reads.back().size();
  }
  const std::size_t deadline = arrival & 0x7f;
  const bool endless = (arrival & 0x80) != 0 && any_bytes;

  // The reads as the reader takes them, until the gatherer wants no more or the time is up. An
  // endless terminal adds a byte at least with every round, so the limit ends it.
  AnswerGatherer gathered(display::scan_query_reply);
  std::string taken;
  std::size_t reads_taken = 0;
  std::size_t rounds = 0;
  bool time_up = false;
  do {
    if (++rounds > display::answer_limit + 1) fail("an endless terminal was read without end");
    for (const std::string_view chunk : reads) {
      time_up = deadline != 0 && reads_taken == deadline;
      if (time_up || !gathered.wants_more()) break;
      gathered.take(chunk);
      taken.append(chunk);
      ++reads_taken;
    }
  } while (endless && !time_up && gathered.wants_more());
  check(taken.size() <= display::answer_limit + 255, "more was read than the limit and one read");

  const std::string& answer = gathered.answer();
  check(answer.size() <= display::answer_limit, "the answer is longer than the limit");
  check(answer + gathered.after() == taken, "the answer and what came after are not what was read");
  // Taken apart whole, not as the gatherer scanned it: the answer ends where the attributes end.
  const bool whole = display::parse_query_reply(answer).answered;
  if (gathered.wants_more()) {
    check(!whole && gathered.after().empty(), "a whole answer still wants more");
  } else if (whole) {
    check(
        !display::parse_query_reply(std::string_view(answer).substr(0, answer.size() - 1)).answered,
        "the answer goes on past the byte that made it whole");
  } else {
    check(answer.size() == display::answer_limit, "the answer ended, neither whole nor full");
  }

  // The same bytes in one read, and byte by byte when they are few, give the same answer, and so
  // the same reply.
  AnswerGatherer at_once(display::scan_query_reply);
  at_once.take(taken);
  check(same_gathering(gathered, at_once), "one read of the same bytes gathers another answer");
  if (taken.size() <= 64) {
    AnswerGatherer bytewise(display::scan_query_reply);
    for (std::size_t i = 0; i < taken.size(); ++i)
      bytewise.take(std::string_view(taken).substr(i, 1));
    check(same_gathering(gathered, bytewise), "byte by byte the same bytes gather another answer");
  }

  const QueryReply parsed = display::parse_query_reply(answer);
  check(!parsed.answered || answer.ends_with('c'), "answered before the attributes' final byte");
  check(!parsed.sixels || parsed.answered, "sixels without the attributes that list them");
  check(is_subsequence(parsed.keys, answer), "keys that were not in the answer");
  // The display falls back to the assumed limit when the width is 0: a height of 0 beside a
  // width would leave it a limit of nothing.
  const display::Extent told = parsed.sixel_limit;
  check((told.width == 0) == (told.height == 0), "a sixel limit of one side only");
  check(told.width <= largest_told && told.height <= largest_told, "a sixel limit past six digits");

  const QueryReply reply = display::query_reply_of(answer, gathered.after());
  check(reply.keys == parsed.keys + gathered.after(), "keys typed after the answer were lost");

  display::PixelModeClues clues;
  clues.setting = settings[clue_bits & 7];
  clues.inside_multiplexer = (clue_bits & 8) != 0;
  clues.from_environment = guesses[(clue_bits >> 4) & 7];
  clues.reply = (clue_bits & 0x80) != 0 ? &reply : nullptr;
  const PixelMode mode = display::choose_pixel_mode(clues);
  switch (mode) {
    case PixelMode::symbols:
    case PixelMode::sixels:
    case PixelMode::kitty:
    case PixelMode::iterm2:
      break;
    default:
      fail("a pixel mode that is none of the modes");
  }
  check(told_of(mode, clues), "a pixel mode that no clue told of");
  if (!display::pixel_mode_needs_query(clues)) {
    display::PixelModeClues unasked = clues;
    unasked.reply = nullptr;
    check(display::choose_pixel_mode(unasked) == mode, "a reply changed a choice that asked none");
  }
  return 0;
}
