#include "pipeline/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/log.hpp"

namespace tarnel {

struct Regex {
  std::string source;
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  bool jit = false;
};

void RegexDeleter::operator()(Regex* regex) const {
  if (regex == nullptr) return;
  pcre2_code_free(regex->code);
  delete regex;
}

namespace {

constexpr std::string_view LOG_TARGET = "pipeline::regex";

// Unicode's word characters: what \w means in the patterns' own engine.
constexpr std::string_view WORD_ITEMS = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view WHITE_SPACE = "\\p{White_Space}";
constexpr std::string_view NOT_WHITE_SPACE = "\\P{White_Space}";

constexpr std::uint32_t MATCH_PAIRS = 32;
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

std::string word_class() { return "[" + std::string(WORD_ITEMS) + "]"; }

std::string boundary(bool at_boundary) {
  const std::string w = word_class();
  if (at_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

}  // namespace

std::string translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char e = pattern[i + 1];
      i += 2;
      switch (e) {
        case 's':
          out += WHITE_SPACE;
          continue;
        case 'S':
          out += NOT_WHITE_SPACE;
          continue;
        case 'w':
          if (in_class) {
            out += WORD_ITEMS;
          } else {
            out += word_class();
          }
          continue;
        case 'W':
          if (!in_class) {
            out += "[^" + std::string(WORD_ITEMS) + "]";
            continue;
          }
          break;
        case 'b':
        case 'B':
          if (!in_class) {
            out += boundary(e == 'b');
            continue;
          }
          break;
        default:
          break;
      }
      out += c;
      out += e;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A "]" first in a class (after an optional "^") is a literal.
      if (i < n && pattern[i] == '^') out += pattern[i++];
      if (i < n && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

RegexCompileResult compile_regex(std::string_view pattern) {
  RegexCompileResult result;
  const std::string translated = translate_pattern(pattern);
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    result.error = "out of memory";
    return result;
  }
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(context, PCRE2_BSR_UNICODE);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    result.error = engine_message(error_code) + " at offset " + std::to_string(error_offset) + " of the translated pattern";
    return result;
  }
  auto* regex = new Regex;
  regex->source.assign(pattern);
  regex->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex->capture_count);
  // Without a JIT (or when it refuses the pattern) the interpreter runs it.
  regex->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  result.regex.reset(regex);
  return result;
}

RegexPtr compile_fixed_regex(std::string_view pattern) {
  RegexCompileResult compiled = compile_regex(pattern);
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

struct MatchScratch::State {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
};

MatchScratch::MatchScratch() : state_(std::make_unique<State>()) {
  state_->data = pcre2_match_data_create(MATCH_PAIRS, nullptr);
  state_->context = pcre2_match_context_create(nullptr);
  state_->jit_stack = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
  if (state_->context != nullptr && state_->jit_stack != nullptr) {
    pcre2_jit_stack_assign(state_->context, nullptr, state_->jit_stack);
  }
}

MatchScratch::~MatchScratch() {
  pcre2_jit_stack_free(state_->jit_stack);
  pcre2_match_context_free(state_->context);
  pcre2_match_data_free(state_->data);
}

bool RegexMatch::matched(std::uint32_t group) const {
  return group < pairs_ && ov_[2 * group] != PCRE2_UNSET;
}

SearchEnd for_each_match(const Regex& regex, std::string_view text, MatchScratch& scratch,
                         const std::function<bool(const RegexMatch&)>& on_match) {
  MatchScratch::State* state = scratch.state();
  if (state->data == nullptr || state->context == nullptr) {
    log_error(LOG_TARGET, "out of memory for match data; pattern skipped");
    return SearchEnd::Failed;
  }
  pcre2_match_data* data = state->data;
  pcre2_match_data* own_data = nullptr;
  if (regex.capture_count + 1 > MATCH_PAIRS) {
    own_data = pcre2_match_data_create_from_pattern(regex.code, nullptr);
    if (own_data == nullptr) {
      log_error(LOG_TARGET, "out of memory for match data; pattern skipped");
      return SearchEnd::Failed;
    }
    data = own_data;
  }
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const std::size_t length = text.size();
  SearchEnd end = SearchEnd::Done;
  std::size_t offset = 0;
  while (offset <= length) {
    int rc = pcre2_match(regex.code, subject, length, offset, PCRE2_NO_UTF_CHECK, data, state->context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The JIT ran out of its stack: the interpreter keeps its frames on the heap.
      rc = pcre2_match(regex.code, subject, length, offset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, state->context);
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      log_error(LOG_TARGET, "match error " + std::to_string(rc) + " (" + engine_message(rc) + ") in pattern \"" +
                                regex.source + "\" at offset " + std::to_string(offset) +
                                "; no further matches of it on this page");
      end = SearchEnd::Failed;
      break;
    }
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const RegexMatch match(ovector, rc == 0 ? pairs : static_cast<std::uint32_t>(rc));
    const std::size_t s = ovector[0];
    const std::size_t e = ovector[1];
    if (!on_match(match)) break;
    if (e > s) {
      offset = e;
    } else {
      // An empty match: go on one character further.
      if (e >= length) break;
      std::size_t next = e + 1;
      while (next < length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      offset = next;
    }
  }
  if (own_data != nullptr) pcre2_match_data_free(own_data);
  return end;
}

}  // namespace tarnel
