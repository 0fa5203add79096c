// The regular-expression engine of the detection layers.
//
// Patterns are written for an engine whose \s is Unicode White_Space and whose
// \b is a Unicode word boundary. They are translated (translate_pattern) and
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

namespace tarnel {

// The pattern text rewritten for the engine:
//   \s  -> \p{White_Space}   \S -> \P{White_Space}   (in and out of classes)
//   \w  -> the Unicode word class (Alphabetic, marks, Nd, Pc, U+200C, U+200D)
//   \W  -> its complement (outside classes)
//   \b, \B -> look-arounds over the word class
// Everything else is copied unchanged, escapes and classes included.
std::string translate_pattern(std::string_view pattern);

struct Regex;  // opaque: the compiled code and its source

struct RegexDeleter {
  void operator()(Regex* regex) const;
};
using RegexPtr = std::unique_ptr<Regex, RegexDeleter>;

struct RegexCompileResult {
  RegexPtr regex;     // null on failure
  std::string error;  // the engine's message with the offset, on failure
};

// Compiles `pattern` after translate_pattern. The source as written is kept
// for messages (regex_source).
RegexCompileResult compile_regex(std::string_view pattern);

// Compiles a pattern of the program's own: a failure is a defect of the
// program, reported and ended with abort().
RegexPtr compile_fixed_regex(std::string_view pattern);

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

}  // namespace tarnel
