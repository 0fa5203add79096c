// The regular-expression engine of the detection layers.
//
// Patterns are written for an engine whose \s is Unicode White_Space and whose
// \b is a Unicode word boundary. They are translated (regex_translate.hpp) and
// compiled once with UTF and Unicode properties, "\n" as the only newline,
// JIT-compiled where the JIT is available and interpreted otherwise.
//
// A compiled Regex is immutable and may be used by many threads at once;
// everything that changes during a search lives in a MatchScratch, which
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel {

struct Regex;  // opaque: the compiled code and its source

struct RegexDeleter {
  void operator()(Regex* regex) const;
};
using RegexPtr = std::unique_ptr<Regex, RegexDeleter>;

struct RegexCompileResult {
  RegexPtr regex;     // null on failure
  std::string error;  // the engine's message with the offset, on failure
};

struct RegexOptions {
  // Needed by both patterns passed to for_each_match_after_runs.
  bool offset_limit = false;
  // For a pattern searched anchored at a place (the first of
  // for_each_match_after_runs, match_once with `anchored`): a second copy is
  // compiled anchored, since the JIT does not take anchoring at search time
  // and such searches would otherwise run in the slower interpreter.
  bool anchored_searches = false;
  // Translate with translate_pattern_reference (for checking the optimised
  // translation).
  bool reference_translation = false;
};

// Compiles `pattern` after translate_pattern. The source as written is kept
// for messages (regex_source).
RegexCompileResult compile_regex(std::string_view pattern, const RegexOptions& options = {});

// Compiles a pattern of the program's own: a failure is a defect of the
// program, reported and ended with abort().
RegexPtr compile_fixed_regex(std::string_view pattern, const RegexOptions& options = {});

std::string_view regex_source(const Regex& regex);
std::uint32_t regex_capture_count(const Regex& regex);
bool regex_uses_jit(const Regex& regex);

// Per-thread search state: match data large enough for every pattern, and a
// match context with its own JIT stack.
class MatchScratch {
 public:
  MatchScratch();
  ~MatchScratch();
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  struct State;
  State* state() { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// One match: group 0 is the whole match; a group that did not take part has
// no span (matched(i) is false).
class RegexMatch {
 public:
  RegexMatch(const std::size_t* ovector, std::uint32_t pairs) : ov_(ovector), pairs_(pairs) {}
  bool matched(std::uint32_t group) const;
  std::size_t start(std::uint32_t group = 0) const { return ov_[2 * group]; }
  std::size_t end(std::uint32_t group = 0) const { return ov_[2 * group + 1]; }

 private:
  const std::size_t* ov_;
  std::uint32_t pairs_;
};

enum class SearchEnd {
  Done,     // no further match, or the callback asked to stop
  Failed,   // the engine reported an error; it was logged
};

// Finds the matches of `regex` in the whole of `text` left to right without
// overlap (each search resumes at the end of the previous match; after an
// empty match, one character further) and calls `on_match` for each; a
// callback that returns false ends the search. The text must be well-formed
// UTF-8: it is not checked again here. An engine error (match limit, depth
// limit, out of memory) is logged under "pipeline::regex" and ends this
// search only; the matches found before it were delivered.
SearchEnd for_each_match(const Regex& regex, std::string_view text, MatchScratch& scratch,
                         const std::function<bool(const RegexMatch&)>& on_match);

// Which decimal digits a text holds, as far as the search may rely on it.
enum class TextDigits {
  Any,        // possibly digits beyond ASCII
  AsciiOnly,  // no decimal digit beyond 0-9
};

// AsciiOnly when `text` (well-formed UTF-8) holds no decimal digit other
// than 0-9.
TextDigits text_digits(std::string_view text, MatchScratch& scratch);

// for_each_match with what is known of the text's digits: on an AsciiOnly
// text a pattern's \d is searched as [0-9], which the engine finds faster
// and which matches the same there. Passing AsciiOnly for a text with other
// digits loses their matches.
SearchEnd for_each_match(const Regex& regex, std::string_view text, MatchScratch& scratch,
                         const std::function<bool(const RegexMatch&)>& on_match, TextDigits digits);

// The long stretches of a text that could hold a run of words: maximal
// stretches of ASCII letters, ASCII white space and non-ASCII bytes longer
// than 1024 bytes, in order.
struct RunStretches {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};
RunStretches find_run_stretches(std::string_view text);

// The same matches as for_each_match, found faster for a pattern made of a
// leading run (capitalised words, say) and a tail that must follow it. `lead`
// is the pattern's leading part alone, such that
//   - every match of `regex` starting at s begins with a match of `lead` at s;
//   - when `regex` has no match starting at s, where `lead` matches [s, r),
//     no match of `regex` starts inside (s, r) either.
// A backtracking engine otherwise retries the whole run from every word in
// it, which is quadratic in the length of the run. The long stretches of the
// text (find_run_stretches) are searched run by run (the next match of `lead`,
// then `regex` anchored there); the rest with a plain search. Both patterns
// must be compiled with RegexOptions::offset_limit (else this is a plain
// for_each_match).
SearchEnd for_each_match_after_runs(const Regex& regex, const Regex& lead, std::string_view text,
                                    const RunStretches& long_stretches, MatchScratch& scratch,
                                    const std::function<bool(const RegexMatch&)>& on_match);

// One search from `offset` (with `anchored`, only a match starting there).
// Errors are logged as by for_each_match.
struct MatchOnce {
  enum class Result { Match, NoMatch, Failed };
  Result result = Result::NoMatch;
  // Every group's span; a group that did not take part has both ends at
  // SIZE_MAX.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
};
MatchOnce match_once(const Regex& regex, std::string_view text, std::size_t offset, bool anchored,
                     MatchScratch& scratch);

}  // namespace tarnel
