/*
 * Lists the patterns that every page runs and compiles them once, on the first call. Each call
 * then returns fresh PiiPattern entries that point at the same compiled regexes.
 */
#include "pipeline/patterns/global.hpp"

namespace tarnel {

namespace {

using enum PiiCategory;

// Priorities set run order and which finding wins an overlap: fixed-format identifiers at 10,
// amounts and spelled-out dates at 8, numeric dates at 7, phone numbers at 5. The two
// MonetaryAmount rows cover an amount after a currency code (or "R") and an amount after a bare
// dollar sign.
constexpr PatternSource TABLE[] = {
    {R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re", 10, Email},
    {R"re(\b(?:4[0-9]{12}(?:[0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13})\b)re", 10, CreditCard},
    {R"re(\b[A-Z]{2}\d{2}[A-Z0-9]{4,30}\b)re", 10, IBAN},
    {R"re(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)re", 10, IpAddress},
    {R"re(https?://[a-zA-Z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+)re", 10, Url},
    {R"re((?:USD|EUR|GBP|BRL|R)\s*\$?\s*[\d,\.]+(?:\.\d{2})?)re", 8, MonetaryAmount},
    {R"re(\$\s*[\d,]+(?:\.\d{2})?)re", 8, MonetaryAmount},
    {R"re(\b(?:January|February|March|April|May|June|July|August|September|October|November|December)\s+\d{1,2}(?:st|nd|rd|th)?,?\s*\d{4}\b)re", 8, Date},
    {R"re(\b\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4}\b)re", 7, Date},
    {R"re(\+\d[\d\s\-\.]{6,18}\d)re", 5, PhoneNumber},
    {R"re(\b\d{3}[\-\.]\d{3}[\-\.]\d{4}\b)re", 5, PhoneNumber},
};

}  // namespace

std::vector<PiiPattern> global_patterns() {
  static const std::vector<RegexPtr> compiled = compile_pattern_table(TABLE);
  return pattern_list(TABLE, compiled);
}

}  // namespace tarnel
