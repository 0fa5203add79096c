// The head of one HTTP/1.x request, read from its text: request line,
// header fields, the body's framing. Only what the headless host needs,
// strict about what decides where a body ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel {

enum class BodyFraming { None, Length, Chunked };

struct HttpRequestHead {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target before "?", percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  bool http10 = false;
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;
  bool expect_continue = false;
  bool keep_alive = true;

  // The first field of that name (any case); empty when there is none.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first query parameter of that name.
  std::optional<std::string> param(std::string_view name) const;
};

// A head that cannot be taken: the status to answer (400, 501) and why.
struct HttpHeadError {
  int status = 400;
  std::string reason;
};

// Parses `text`, the bytes up to and without the blank line that ends the
// head. A Content-Length that is not one decimal number (or several that
// differ), a Content-Length beside Transfer-Encoding, a second Host field,
// or a field without a name is refused.
std::variant<HttpRequestHead, HttpHeadError> parse_request_head(std::string_view text);

// "%41" -> "A"; with `plus_is_space`, "+" -> " " (query strings). A "%" not
// followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace tarnel
