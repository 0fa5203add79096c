// Oniguruma patterns of a tokenizer file, searched with bounded backtracking.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel::tok {

using Span = std::pair<size_t, size_t>;  // byte range [first, second)

// A compiled pattern (UTF-8, default Oniguruma syntax). Searching is const and
// may run from several threads at once.
class Regex {
 public:
  // Compiles a regular expression.
  static Result<std::shared_ptr<const Regex>> compile(std::string_view pattern);
  // Compiles a literal string (every regex metacharacter escaped).
  static Result<std::shared_ptr<const Regex>> literal(std::string_view text);

  // Every match, left to right, not overlapping. An empty match right where
  // the previous match ended is skipped by moving one character ahead.
  // Fails when the search exceeds its retry limits.
  Status find_all(std::string_view text, std::vector<Span>& out) const;

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

 private:
  Regex() = default;
  void* re_ = nullptr;  // regex_t*
  std::string pattern_;
};

}  // namespace tarnel::tok
