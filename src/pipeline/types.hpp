// The vocabulary of personal-data categories and the in-memory record of one
// finding on one page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarnel {

// 23 categories, held in one byte as their index. Only the variant name
// (category_name) ever leaves the process; the index is never stored or sent.
enum class PiiCategory : std::uint8_t {
  PersonName,
  Email,
  PhoneNumber,
  Address,
  DateOfBirth,
  Date,
  MonetaryAmount,
  SocialSecurityNumber,
  NationalId,
  PassportNumber,
  DriversLicense,
  BankAccount,
  CreditCard,
  IBAN,
  TaxId,
  CaseNumber,
  CourtFileNumber,
  ClientId,
  IpAddress,
  Url,
  LicensePlate,
  MedicalRecordNumber,
  CompanyName,
};

inline constexpr std::size_t PII_CATEGORY_COUNT = 23;

// Default replacement text of each category, indexed by PiiCategory.
extern const std::array<std::string_view, PII_CATEGORY_COUNT> DEFAULT_REPLACEMENTS;

// The variant name, e.g. "IBAN", "IpAddress", "Url".
std::string category_name(PiiCategory category);
std::string_view category_name_view(PiiCategory category);

// The JSON form of a category: a JSON string holding its variant name.
nlohmann::json category_json_value(PiiCategory category);

// The entry of DEFAULT_REPLACEMENTS for the category (borrowed, no copy).
std::string_view default_replacement(PiiCategory category);

// One finding on one page. Offsets are byte offsets into the UTF-8 page text,
// start inclusive, end exclusive.
struct Detection {
  std::string id;               // UUID v4, lower-case hyphenated
  std::string original_text;    // page text [start_offset, end_offset)
  std::string detection_layer;  // "regex", "heuristic" or "llm"
  std::string replacement;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  double confidence = 0.0;
  std::uint32_t page = 0;
  PiiCategory category = PiiCategory::PersonName;
};

// A copy of every finding, in the same order.
std::vector<Detection> clone_detections(const std::vector<Detection>& detections);

// [a, b) and [c, d) overlap exactly when a < d and c < b; touching spans do not.
constexpr bool spans_overlap(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return a < d && c < b;
}

}  // namespace tarnel
