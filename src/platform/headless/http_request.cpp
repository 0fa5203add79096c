/*
 * Reads the head of one HTTP/1.x request from its text and decides how its body is framed.
 * parse_request_head first checks the request line, then decodes the path and query, then collects
 * the header fields. From those fields it settles Host uniqueness, Content-Length or chunked
 * framing, keep-alive and Expect. It answers either a filled HttpRequestHead or an HttpHeadError
 * with the status to send. The header, has_header and param lookups scan the vectors that the
 * parse fills, and the first match wins.
 */
#include "platform/headless/http_request.hpp"

#include <charconv>

namespace tarnel {

namespace {

// Folds only ASCII A–Z, so the comparison does not depend on a locale, and any byte at or above
// 0x80 must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether `list` (a comma-separated field value) holds `token`, any case.
bool list_has(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  // The loop test is `<=` rather than `<` so that the last item is also examined. For "keep-alive,
  // close", the second pass takes "close" and returns true; after the last item, pos becomes
  // size+1 and the loop ends.
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(pos, comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equals_ignoring_case(item, token)) return true;
    pos = comma + 1;
  }
  return false;
}

// The tchar set of the HTTP grammar. Method names and header field names must consist only of
// these characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpHeadError bad(std::string reason) { return HttpHeadError{400, std::move(reason)}; }

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both hex digits must be present. For "a%41", i=1 gives digits 4 and 1, which yields 'A' and
    // skips two places. A trailing "%4" is copied unchanged.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// Answers an empty string both for a missing field and for one sent empty; use has_header to tell
// the two apart.
std::string HttpRequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equals_ignoring_case(k, name)) return v;
  }
  return {};
}

bool HttpRequestHead::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.first, name)) return true;
  }
  return false;
}

// Compares the decoded key exactly, so the match is case-sensitive, unlike header names.
std::optional<std::string> HttpRequestHead::param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::variant<HttpRequestHead, HttpHeadError> parse_request_head(std::string_view text) {
  HttpRequestHead head;
  // When there is no CRLF, the whole text is the request line and no header fields follow.
  std::size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);

  // METHOD SP target SP HTTP/1.x
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // There must be exactly two spaces, so a target containing a space, as in "GET /a b HTTP/1.1",
  // is refused.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return bad("malformed request line");
  }
  head.method = std::string(line.substr(0, sp1));
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (head.method.empty()) return bad("malformed request line");
  for (char c : head.method) {
    if (!is_token_char(c)) return bad("malformed request line");
  }
  // An HTTP/1.0 request closes after its answer; an HTTP/1.1 request keeps the default keep_alive
  // of true.
  if (version == "HTTP/1.0") {
    head.http10 = true;
    head.keep_alive = false;
  } else if (version != "HTTP/1.1") {
    return HttpHeadError{505, "HTTP version not supported"};
  }
  if (head.target.empty() || head.target[0] != '/') return bad("malformed request target");
  // Bytes at or below space, and DEL, are refused in the target; bytes at or above 0x80 pass.
  for (unsigned char c : head.target) {
    if (c <= 0x20 || c == 0x7f) return bad("malformed request target");
  }

  std::string_view target = head.target;
  std::size_t q = target.find('?');
  // Only the query treats "+" as a space; in the path, "+" stays literal.
  head.path = percent_decode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    std::size_t fragment = query.find('#');
    if (fragment != std::string_view::npos) query = query.substr(0, fragment);
    std::size_t pos = 0;
    // Empty pairs, as from "a=1&&b", are skipped, and a key without "=" gets an empty value, so
    // that example gives (a,"1") and (b,"").
    while (pos <= query.size()) {
      std::size_t amp = query.find('&', pos);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view pair = query.substr(pos, amp - pos);
      if (!pair.empty()) {
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        head.query.emplace_back(percent_decode(key, true), percent_decode(value, true));
      }
      pos = amp + 1;
    }
  }

  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Skips empty lines, such as one left by a trailing CRLF.
    if (field.empty()) continue;
    // A continuation line (obsolete folding) could hide a field: refused.
    if (field[0] == ' ' || field[0] == '\t') return bad("folded header field");
    std::size_t colon = field.find(':');
    // A colon at position 0 means the field has no name.
    if (colon == std::string_view::npos || colon == 0) return bad("malformed header field");
    std::string_view name = field.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return bad("malformed header field");
    }
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Checked after trimming: every control byte except tab is refused in a value.
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return bad("malformed header field");
    }
    head.headers.emplace_back(std::string(name), std::string(value));
  }

  // Only the first Host would be checked, and a proxy could take another.
  std::size_t hosts = 0;
  // Counted only after all fields are in, so a second Host anywhere in the head is caught.
  for (const auto& h : head.headers) hosts += equals_ignoring_case(h.first, "Host") ? 1 : 0;
  if (hosts > 1) return bad("more than one Host header");

  // The body's end: one Content-Length, or chunked as the last coding.
  std::optional<std::uint64_t> length;
  bool chunked = false, encoded = false;
  for (const auto& [name, value] : head.headers) {
    if (equals_ignoring_case(name, "Content-Length")) {
      std::uint64_t n = 0;
      // from_chars accepts no sign and no inner text, so "12abc" and "5, 5" fail. Two separate
      // fields that both say 5 are accepted.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return bad("bad Content-Length");
      if (length && *length != n) return bad("bad Content-Length");
      length = n;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
      encoded = true;
      std::string_view v = value;
      // Only the last coding counts: "gzip, chunked" is taken, while "chunked, gzip" gets 501.
      // Each Transfer-Encoding field must end in chunked.
      std::size_t comma = v.rfind(',');
      std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
      while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
      chunked = equals_ignoring_case(last, "chunked");
      if (!chunked) return HttpHeadError{501, "unsupported transfer coding"};
    }
  }
  if (encoded && length) return bad("Content-Length beside Transfer-Encoding");
  if (encoded && head.http10) return bad("Transfer-Encoding in HTTP/1.0");
  if (chunked) {
    head.framing = BodyFraming::Chunked;
  } else if (length) {
    // A Content-Length of 0 is framed as None, the same as a head with no length at all.
    head.framing = *length > 0 ? BodyFraming::Length : BodyFraming::None;
    head.content_length = *length;
  }

  std::string connection = head.header("Connection");
  // Only the first Connection field is searched.
  if (list_has(connection, "close")) head.keep_alive = false;
  std::string expect = head.header("Expect");
  // Any expectation other than 100-continue gets 417. An HTTP/1.0 client is never sent the interim
  // 100 response.
  if (!expect.empty()) {
    if (!equals_ignoring_case(expect, "100-continue")) return HttpHeadError{417, "unsupported expectation"};
    head.expect_continue = !head.http10;
  }
  return head;
}

}  // namespace tarnel
