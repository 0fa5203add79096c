/*
 * Wraps Oniguruma for UTF-8 patterns. compile turns the pattern into a regex_t, after setting up
 * the process-wide tables exactly once; literal escapes metacharacters before compiling. Each
 * find_all call creates its own region and match parameters carrying the two retry limits.
 * Concurrent searches therefore share only the compiled regex.
 */
#include "platform/tokenizer/regex.hpp"

#include <oniguruma.h>

#include <mutex>

#include "platform/tokenizer/utf8.hpp"

namespace tarnel::tok {
namespace {

// Backtracking budget of one match attempt (Oniguruma's own default), and of
// one whole search over all start positions, so that no pattern can hang.
constexpr unsigned long kRetryLimitInMatch = 10'000'000;
constexpr unsigned long kRetryLimitInSearch = 100'000'000;

// Compile errors pass their error info; search errors have none. A non-positive length gives an
// empty message.
std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
}

void init_oniguruma() {
  // Oniguruma keeps process-wide encoding tables; they must be set up once.
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

Result<std::shared_ptr<const Regex>> Regex::compile(std::string_view pattern) {
  init_oniguruma();
  // The constructor is private, so std::make_shared cannot reach it and the object is created with
  // new.
  std::shared_ptr<Regex> r(new Regex());
  r->pattern_ = std::string(pattern);
  regex_t* re = nullptr;
  OnigErrorInfo info;
  auto p = reinterpret_cast<const OnigUChar*>(r->pattern_.data());
  int rc = onig_new(&re, p, p + r->pattern_.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_DEFAULT, &info);
  // On failure re_ is still null, so the destructor of r frees nothing.
  if (rc != ONIG_NORMAL) {
    return fail("invalid regex '" + r->pattern_ + "': " + onig_message(rc, &info));
  }
  r->re_ = re;
  return std::shared_ptr<const Regex>(std::move(r));
}

Result<std::shared_ptr<const Regex>> Regex::literal(std::string_view text) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    // Each metacharacter gets a backslash, e.g. "a.b" becomes "a\.b".
    if (kMeta.find(c) != std::string_view::npos) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return compile(escaped);
}

Regex::~Regex() {
  if (re_) onig_free(static_cast<regex_t*>(re_));
}

// Results are appended to `out`, not replacing it. "x*" on "ab" finds (0,0); the same empty match
// is found again and skipped, moving next to 1. That gives (1,1), then (2,2), then next becomes 3
// and the loop ends.
Status Regex::find_all(std::string_view text, std::vector<Span>& out) const {
  auto re = static_cast<regex_t*>(re_);
  OnigRegion* region = onig_region_new();
  OnigMatchParam* mp = onig_new_match_param();
  if (!region || !mp) {
    if (region) onig_region_free(region, 1);
    if (mp) onig_free_match_param(mp);
    return fail("out of memory in regex search");
  }
  onig_initialize_match_param(mp);
  onig_set_retry_limit_in_match_of_match_param(mp, kRetryLimitInMatch);
  onig_set_retry_limit_in_search_of_match_param(mp, kRetryLimitInSearch);

  auto begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto end = begin + text.size();
  size_t next = 0;
  bool have_last = false;
  size_t last_end = 0;
  Status status;
  // The <= lets the search find an empty match at the very end of the text.
  while (next <= text.size()) {
    onig_region_clear(region);
    int rc = onig_search_with_param(re, begin, end, begin + next, end, region, ONIG_OPTION_NONE, mp);
    if (rc == ONIG_MISMATCH) break;
    // Any other negative code, including an exceeded retry limit, stops the search with an error;
    // matches already appended stay in `out`.
    if (rc < 0) {
      status = fail("regex '" + pattern_ + "' failed: " + onig_message(rc, nullptr));
      break;
    }
    size_t s = static_cast<size_t>(region->beg[0]);
    size_t e = static_cast<size_t>(region->end[0]);
    if (s == e && have_last && last_end == e) {
      next += next < text.size() ? utf8_len(static_cast<unsigned char>(text[next])) : 1;
      continue;
    }
    next = e;
    have_last = true;
    last_end = e;
    out.emplace_back(s, e);
  }
  onig_region_free(region, 1);
  onig_free_match_param(mp);
  return status;
}

}  // namespace tarnel::tok
