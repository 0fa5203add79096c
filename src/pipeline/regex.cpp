/*
 * Wraps PCRE2 (8-bit code units, UTF mode with Unicode properties) behind an opaque Regex and a
 * caller-owned MatchScratch. compile_regex translates the pattern text, compiles a main code plus
 * optional ASCII-digit and anchored copies, and JIT-compiles each of them. Every search draws on
 * the scratch's match data, its two match contexts and one shared JIT stack, so a scratch serves
 * one search at a time. for_each_match walks non-overlapping matches from left to right.
 * for_each_match_after_runs locates a leading run inside long letter stretches and tries the full
 * pattern anchored there. match_once reports one match with all its groups.
 */
#include "pipeline/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/regex_translate.hpp"
#include "platform/base/log.hpp"

namespace tarnel {

// `source` keeps the untranslated text for error messages and regex_source. RegexDeleter owns and
// frees all three codes.
struct Regex {
  std::string source;
  pcre2_code* code = nullptr;
  // The same pattern with \d as [0-9], for texts without other digits
  // (null when the pattern has no \d).
  pcre2_code* ascii_digits_code = nullptr;
  // The pattern compiled anchored, for searches anchored at a place (null
  // unless asked for).
  pcre2_code* anchored_code = nullptr;
  // data_for compares capture_count + 1 with MATCH_PAIRS to decide whether the shared match data
  // has room for the whole match and every group.
  std::uint32_t capture_count = 0;
  // Only regex_uses_jit reads this. pcre2_match uses JIT code on its own whenever it exists.
  bool jit = false;
  // for_each_match_after_runs uses offset limits only when both the pattern and its lead carry
  // this flag; otherwise it falls back to a plain search.
  bool offset_limit = false;  // compiled to accept an offset limit
};

// pcre2_code_free returns at once on null, so the variant codes that were never made need no
// check.
void RegexDeleter::operator()(Regex* regex) const {
  if (regex == nullptr) return;
  pcre2_code_free(regex->code);
  pcre2_code_free(regex->ascii_digits_code);
  pcre2_code_free(regex->anchored_code);
  delete regex;
}

namespace {

constexpr std::string_view LOG_TARGET = "pipeline::regex";

// Ovector pairs in the shared match data: group 0 plus up to 31 capture groups fit. Larger
// patterns get their own match data for each search.
constexpr std::uint32_t MATCH_PAIRS = 32;
// The JIT stack starts at 32 KiB and may grow to 8 MiB. A search that still overflows it is rerun
// by the interpreter in match_code.
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;
// Stretches of text longer than this that could hold one run of words are
// searched run by run.
constexpr std::size_t LONG_STRETCH_BYTES = 1024;

// PCRE2's text for an error code; when PCRE2 has no text for it, falls back to the bare number.
std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

// The main code is compiled from the translated text, with LF as the only newline and \R matching
// any Unicode line break. Then comes a [0-9] copy, for the standard translation only, and an
// anchored copy when asked for. If the main code fails, the result carries the engine message,
// whose offset refers to the translated text rather than the original. Failures of the extra
// copies are tolerated and leave them null.
RegexCompileResult compile_regex(std::string_view pattern, const RegexOptions& options) {
  RegexCompileResult result;
  const std::string translated =
      options.reference_translation ? translate_pattern_reference(pattern) : translate_pattern(pattern);
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    result.error = "out of memory";
    return result;
  }
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(context, PCRE2_BSR_UNICODE);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // PCRE2_UTF with PCRE2_UCP makes \d, \w and \b Unicode-aware, which is why an ASCII-digit copy
  // is worth keeping. PCRE2_USE_OFFSET_LIMIT must be set at compile time for
  // pcre2_set_offset_limit to be allowed at search time.
  const std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | (options.offset_limit ? PCRE2_USE_OFFSET_LIMIT : 0);
  auto compile = [&](const std::string& text, std::uint32_t extra) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), flags | extra, &error_code,
                         &error_offset, context);
  };
  pcre2_code* code = compile(translated, 0);
  if (code == nullptr) {
    pcre2_compile_context_free(context);
    result.error = engine_message(error_code) + " at offset " + std::to_string(error_offset) + " of the translated pattern";
    return result;
  }
  pcre2_code* ascii_digits_code = nullptr;
  if (!options.reference_translation) {
    const std::string ascii = translate_pattern_ascii_digits(pattern);
    // When both translations are equal no copy is kept, and every search uses the main code.
    if (ascii != translated) {
      // When this variant fails to compile, the full one serves every text.
      ascii_digits_code = compile(ascii, 0);
      if (ascii_digits_code != nullptr) pcre2_jit_compile(ascii_digits_code, PCRE2_JIT_COMPLETE);
    }
  }
  pcre2_code* anchored_code = nullptr;
  if (options.anchored_searches) {
    // When this copy fails to compile, anchored searches use the search-time option.
    anchored_code = compile(translated, PCRE2_ANCHORED);
    if (anchored_code != nullptr) pcre2_jit_compile(anchored_code, PCRE2_JIT_COMPLETE);
  }
  // The compile context is needed only while compiling, so it is released once all copies are
  // built.
  pcre2_compile_context_free(context);
  auto* regex = new Regex;
  regex->source.assign(pattern);
  regex->code = code;
  regex->ascii_digits_code = ascii_digits_code;
  regex->anchored_code = anchored_code;
  regex->offset_limit = options.offset_limit;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex->capture_count);
  // Without a JIT (or when it refuses the pattern) the interpreter runs it.
  regex->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  result.regex.reset(regex);
  return result;
}

// For patterns built into the program, a compile failure is fatal: it is logged, printed to stderr
// and followed by abort. Callers therefore never receive a null regex.
RegexPtr compile_fixed_regex(std::string_view pattern, const RegexOptions& options) {
  RegexCompileResult compiled = compile_regex(pattern, options);
  if (!compiled.regex) {
    const std::string message = "built-in pattern does not compile: " + compiled.error;
    log_error(LOG_TARGET, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  return std::move(compiled.regex);
}

std::string_view regex_source(const Regex& regex) { return regex.source; }
std::uint32_t regex_capture_count(const Regex& regex) { return regex.capture_count; }
bool regex_uses_jit(const Regex& regex) { return regex.jit; }

// lead_data holds a single pair, enough for the bounds of a lead match. `context` and `limited`
// share the one JIT stack, and `limited` gets a new offset limit before each use.
struct MatchScratch::State {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_match_data* lead_data = nullptr;
  pcre2_match_context* limited = nullptr;  // for searches with an offset limit
  pcre2_jit_stack* jit_stack = nullptr;
};

// Every buffer is created up front. If data, lead_data or limited is missing, context is freed and
// set to null; each search function checks context and reports the failure. A missing JIT stack
// only leaves PCRE2's default JIT stack in use.
MatchScratch::MatchScratch() : state_(std::make_unique<State>()) {
  state_->data = pcre2_match_data_create(MATCH_PAIRS, nullptr);
  state_->lead_data = pcre2_match_data_create(1, nullptr);
  state_->context = pcre2_match_context_create(nullptr);
  state_->limited = pcre2_match_context_create(nullptr);
  state_->jit_stack = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
  if (state_->data == nullptr || state_->lead_data == nullptr || state_->limited == nullptr) {
    // Without match data no search can run; every search reports it.
    pcre2_match_context_free(state_->context);
    state_->context = nullptr;
  }
  if (state_->context != nullptr && state_->jit_stack != nullptr) {
    pcre2_jit_stack_assign(state_->context, nullptr, state_->jit_stack);
    pcre2_jit_stack_assign(state_->limited, nullptr, state_->jit_stack);
  }
}

// The PCRE2 free functions accept null, so a scratch whose construction left members null is
// released without checks.
MatchScratch::~MatchScratch() {
  pcre2_jit_stack_free(state_->jit_stack);
  pcre2_match_context_free(state_->context);
  pcre2_match_context_free(state_->limited);
  pcre2_match_data_free(state_->lead_data);
  pcre2_match_data_free(state_->data);
}

// A group past the pairs that the match reported, or one that did not take part, counts as
// unmatched.
bool RegexMatch::matched(std::uint32_t group) const {
  return group < pairs_ && ov_[2 * group] != PCRE2_UNSET;
}

namespace {

// The subject is taken as well-formed UTF-8 (PCRE2_NO_UTF_CHECK), so callers must pass checked
// text. On PCRE2_ERROR_JIT_STACKLIMIT the same search is repeated with PCRE2_NO_JIT; every other
// result, errors included, is returned unchanged.
int match_code(const pcre2_code* code, std::string_view text, std::size_t offset, std::uint32_t options,
               pcre2_match_data* data, pcre2_match_context* context) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  options |= PCRE2_NO_UTF_CHECK;
  int rc = pcre2_match(code, subject, text.size(), offset, options, data, context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The JIT ran out of its stack: the interpreter keeps its frames on the heap.
    rc = pcre2_match(code, subject, text.size(), offset, options | PCRE2_NO_JIT, data, context);
  }
  return rc;
}

// A search-time PCRE2_ANCHORED is served by the anchored copy when one exists, with the flag
// cleared because that code is anchored already; otherwise the flag goes to the main code. The
// ASCII-digit copy is never used here.
int match_at(const Regex& regex, std::string_view text, std::size_t offset, std::uint32_t options,
             pcre2_match_data* data, pcre2_match_context* context) {
  if ((options & PCRE2_ANCHORED) != 0 && regex.anchored_code != nullptr) {
    return match_code(regex.anchored_code, text, offset, options & ~PCRE2_ANCHORED, data, context);
  }
  return match_code(regex.code, text, offset, options, data, context);
}

void log_match_error(const Regex& regex, int rc, std::size_t offset) {
  log_error(LOG_TARGET, "match error " + std::to_string(rc) + " (" + engine_message(rc) + ") in pattern \"" +
                            regex.source + "\" at offset " + std::to_string(offset) +
                            "; no further matches of it on this page");
}

// The offset one character after `pos`.
std::size_t next_char(std::string_view text, std::size_t pos) {
  // Skips UTF-8 continuation bytes (10xxxxxx). Example: with the first byte of "é" (0xC3 0xA9) at
  // pos 4, the result is 6. The result may equal text.size().
  std::size_t next = pos + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

// Hands the match held in `data` to `on_match` and moves `offset` past it,
// one character past an empty match. False: the search ends here.
bool deliver_match(std::string_view text, pcre2_match_data* data, int rc,
                   const std::function<bool(const RegexMatch&)>& on_match, std::size_t& offset) {
  // An rc of 0 means the ovector was too small for every group, so all of its pairs are reported.
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = rc == 0 ? pcre2_get_ovector_count(data) : static_cast<std::uint32_t>(rc);
  const std::size_t s = ovector[0];
  const std::size_t e = ovector[1];
  if (!on_match(RegexMatch(ovector, pairs))) return false;
  // A non-empty match resumes at its end. An empty match resumes one character later, so a pattern
  // that can match empty still advances; an empty match at the end of the text ends the search.
  if (e > s) {
    offset = e;
    return true;
  }
  if (e >= text.size()) return false;
  offset = next_char(text, e);
  return true;
}

// Match data for `regex`: the scratch's own when large enough, else `own`.
pcre2_match_data* data_for(const Regex& regex, MatchScratch::State* state, pcre2_match_data*& own) {
  // Example: a pattern with 31 groups needs 32 pairs and uses the shared data; one with 32 groups
  // gets its own data, which the caller frees after the search.
  if (regex.capture_count + 1 <= MATCH_PAIRS) return state->data;
  own = pcre2_match_data_create_from_pattern(regex.code, nullptr);
  return own;
}

}  // namespace

SearchEnd for_each_match(const Regex& regex, std::string_view text, MatchScratch& scratch,
                         const std::function<bool(const RegexMatch&)>& on_match) {
  return for_each_match(regex, text, scratch, on_match, TextDigits::Any);
}

// Text of pure ASCII can hold only ASCII digits. Otherwise a search for a non-ASCII character that
// \d accepts decides. Only a NoMatch result picks AsciiOnly, so a failed search counts as Any.
TextDigits text_digits(std::string_view text, MatchScratch& scratch) {
  bool ascii_only = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii_only = false;
      break;
    }
  }
  if (ascii_only) return TextDigits::AsciiOnly;
  // The engine's own \d decides, so that the [0-9] variants match alike.
  static const RegexPtr other_digit = compile_fixed_regex(R"re((?=[\x{80}-\x{10FFFF}])\d)re");
  const MatchOnce found = match_once(*other_digit, text, 0, false, scratch);
  return found.result == MatchOnce::Result::NoMatch ? TextDigits::AsciiOnly : TextDigits::Any;
}

SearchEnd for_each_match(const Regex& regex, std::string_view text, MatchScratch& scratch,
                         const std::function<bool(const RegexMatch&)>& on_match, TextDigits digits) {
  // The ASCII-digit copy is used only when the caller reports AsciiOnly and that copy compiled.
  const pcre2_code* code =
      digits == TextDigits::AsciiOnly && regex.ascii_digits_code != nullptr ? regex.ascii_digits_code : regex.code;
  MatchScratch::State* state = scratch.state();
  pcre2_match_data* own = nullptr;
  pcre2_match_data* data = state->context == nullptr ? nullptr : data_for(regex, state, own);
  if (data == nullptr) {
    log_error(LOG_TARGET, "out of memory for match data; pattern skipped");
    return SearchEnd::Failed;
  }
  SearchEnd end = SearchEnd::Done;
  std::size_t offset = 0;
  // offset may equal text.size(), so a pattern that can match empty still gets a try at the end.
  while (offset <= text.size()) {
    const int rc = match_code(code, text, offset, 0, data, state->context);
    // No match ends the search as Done. Any other negative code is logged and ends it as Failed.
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      log_match_error(regex, rc, offset);
      end = SearchEnd::Failed;
      break;
    }
    if (!deliver_match(text, data, rc, on_match, offset)) break;
  }
  if (own != nullptr) pcre2_match_data_free(own);
  return end;
}

namespace {

// Bytes that a run of words can consist of: ASCII letters and white space,
// and every byte of a non-ASCII character.
constexpr std::array<bool, 256> RUN_BYTES = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) {
    // White space here is space plus the ASCII range tab to carriage return. Digits and
    // punctuation end a stretch.
    table[b] = b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == ' ' || (b >= '\t' && b <= '\r');
  }
  return table;
}();

}  // namespace

// Scans the text once for maximal stretches of run bytes and keeps only those longer than
// LONG_STRETCH_BYTES, as half-open [start, end) pairs in ascending order. Example: 2000 letters, a
// digit, then 500 letters give the single stretch (0, 2000).
RunStretches find_run_stretches(std::string_view text) {
  RunStretches out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!RUN_BYTES[s[i]]) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && RUN_BYTES[s[j]]) ++j;
    if (j - i > LONG_STRETCH_BYTES) out.spans.emplace_back(i, j);
    i = j;
  }
  return out;
}

// long_stretches must come from find_run_stretches on the same text. When either regex lacks
// offset-limit support this falls back to for_each_match, which always uses the main code.
SearchEnd for_each_match_after_runs(const Regex& regex, const Regex& lead, std::string_view text,
                                    const RunStretches& long_stretches, MatchScratch& scratch,
                                    const std::function<bool(const RegexMatch&)>& on_match) {
  MatchScratch::State* state = scratch.state();
  pcre2_match_data* own = nullptr;
  pcre2_match_data* data = state->context == nullptr ? nullptr : data_for(regex, state, own);
  pcre2_match_data* lead_data = state->context == nullptr ? nullptr : state->lead_data;
  if (data == nullptr || lead_data == nullptr) {
    if (own != nullptr) pcre2_match_data_free(own);
    log_error(LOG_TARGET, "out of memory for match data; pattern skipped");
    return SearchEnd::Failed;
  }
  if (!regex.offset_limit || !lead.offset_limit) {
    if (own != nullptr) pcre2_match_data_free(own);
    return for_each_match(regex, text, scratch, on_match);
  }
  // A run lies inside one stretch of run bytes. Outside the long stretches
  // every run is short, and a plain search (whose starts are limited to end
  // before the next long stretch) costs little; inside a long stretch the
  // search goes run by run.
  const auto& stretches = long_stretches.spans;
  std::size_t next_stretch = 0;
  SearchEnd end = SearchEnd::Done;
  std::size_t offset = 0;
  while (offset <= text.size()) {
    while (next_stretch < stretches.size() && stretches[next_stretch].second <= offset) ++next_stretch;
    const bool in_stretch = next_stretch < stretches.size() && stretches[next_stretch].first <= offset;
    std::size_t start = offset;
    int rc;
    if (!in_stretch) {
      const bool before_stretch = next_stretch < stretches.size();
      // Outside a stretch, matches may start only before the next long stretch begins, or anywhere
      // when none is left. When none starts there, the search jumps to that stretch's start.
      pcre2_set_offset_limit(state->limited, before_stretch ? stretches[next_stretch].first : PCRE2_UNSET);
      rc = match_at(regex, text, offset, 0, data, state->limited);
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (!before_stretch) break;
        offset = stretches[next_stretch].first;
        continue;
      }
    } else {
      // The next place where a match can start: where the leading run matches.
      const std::size_t stretch_end = stretches[next_stretch].second;
      pcre2_set_offset_limit(state->limited, stretch_end);
      // Inside a stretch the lead is searched with its start limited to the stretch end. The full
      // pattern is then tried anchored at the lead's start with no limit, since a match may run
      // past the stretch.
      rc = match_at(lead, text, offset, 0, lead_data, state->limited);
      if (rc == PCRE2_ERROR_NOMATCH) {
        offset = stretch_end;
        continue;
      }
      if (rc < 0) {
        log_match_error(lead, rc, offset);
        end = SearchEnd::Failed;
        break;
      }
      const PCRE2_SIZE* lead_ovector = pcre2_get_ovector_pointer(lead_data);
      start = lead_ovector[0];
      const std::size_t run_end = lead_ovector[1];
      pcre2_set_offset_limit(state->limited, PCRE2_UNSET);
      rc = match_at(regex, text, start, PCRE2_ANCHORED, data, state->limited);
      if (rc == PCRE2_ERROR_NOMATCH) {
        // No match starts anywhere inside the run either.
        offset = run_end > start ? run_end : next_char(text, start);
        continue;
      }
    }
    if (rc < 0) {
      log_match_error(regex, rc, start);
      end = SearchEnd::Failed;
      break;
    }
    // Hands the match over, and the next round starts past it under the same stretch rules.
    if (!deliver_match(text, data, rc, on_match, offset)) break;
  }
  if (own != nullptr) pcre2_match_data_free(own);
  return end;
}

// One search from `offset`, anchored if asked, with no offset limit. On a match, `groups` holds
// capture_count + 1 pairs, with (PCRE2_UNSET, PCRE2_UNSET) for each group that did not take part
// or lies past the reported pairs.
MatchOnce match_once(const Regex& regex, std::string_view text, std::size_t offset, bool anchored,
                     MatchScratch& scratch) {
  MatchOnce out;
  MatchScratch::State* state = scratch.state();
  pcre2_match_data* own = nullptr;
  pcre2_match_data* data = state->context == nullptr ? nullptr : data_for(regex, state, own);
  if (data == nullptr) {
    log_error(LOG_TARGET, "out of memory for match data; pattern skipped");
    out.result = MatchOnce::Result::Failed;
    return out;
  }
  const int rc = match_at(regex, text, offset, anchored ? PCRE2_ANCHORED : 0, data, state->context);
  if (rc == PCRE2_ERROR_NOMATCH) {
    out.result = MatchOnce::Result::NoMatch;
  } else if (rc < 0) {
    log_match_error(regex, rc, offset);
    out.result = MatchOnce::Result::Failed;
  } else {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = rc == 0 ? pcre2_get_ovector_count(data) : static_cast<std::uint32_t>(rc);
    for (std::uint32_t g = 0; g <= regex.capture_count; ++g) {
      if (g < pairs && ovector[2 * g] != PCRE2_UNSET) {
        out.groups.emplace_back(ovector[2 * g], ovector[2 * g + 1]);
      } else {
        out.groups.emplace_back(PCRE2_UNSET, PCRE2_UNSET);
      }
    }
    out.result = MatchOnce::Result::Match;
  }
  if (own != nullptr) pcre2_match_data_free(own);
  return out;
}

}  // namespace tarnel
