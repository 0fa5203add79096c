/*
 * Keeps the names and default replacement texts of the categories in two arrays indexed by the
 * enumerator's value, so each conversion of a category to a name, JSON string or replacement is
 * one array lookup.
 */
#include "pipeline/types.hpp"

#include <nlohmann/json.hpp>

namespace tarnel {
namespace {
// The entries follow PiiCategory's enumerator order, so a name's index is its category's value;
// reordering one without the other mislabels categories.
constexpr std::array<std::string_view, PII_CATEGORY_COUNT> NAMES = {
    "PersonName",  "Email",          "PhoneNumber",     "Address",   "DateOfBirth",
    "Date",        "MonetaryAmount", "SocialSecurityNumber", "NationalId", "PassportNumber",
    "DriversLicense", "BankAccount", "CreditCard",      "IBAN",      "TaxId",
    "CaseNumber",  "CourtFileNumber", "ClientId",       "IpAddress", "Url",
    "LicensePlate", "MedicalRecordNumber", "CompanyName",
};
}  // namespace

const std::array<std::string_view, PII_CATEGORY_COUNT> DEFAULT_REPLACEMENTS = {
    "[REDACTED NAME]",    "[REDACTED EMAIL]",  "[REDACTED PHONE]",   "[REDACTED ADDRESS]",
    "[REDACTED DOB]",     "[REDACTED DATE]",   "[REDACTED AMOUNT]",  "[REDACTED SSN]",
    "[REDACTED ID]",      "[REDACTED PASSPORT]", "[REDACTED LICENSE]", "[REDACTED ACCOUNT]",
    "[REDACTED CARD]",    "[REDACTED IBAN]",   "[REDACTED TAX ID]",  "[REDACTED CASE]",
    "[REDACTED COURT FILE]", "[REDACTED CLIENT ID]", "[REDACTED IP]", "[REDACTED URL]",
    "[REDACTED PLATE]",   "[REDACTED MRN]",    "[REDACTED COMPANY]",
};

// PiiCategory::IBAN has value 13, for example, so this reads NAMES[13], "IBAN".
std::string_view category_name_view(PiiCategory category) {
  return NAMES[static_cast<std::size_t>(category)];
}

std::string category_name(PiiCategory category) { return std::string(category_name_view(category)); }

nlohmann::json category_json_value(PiiCategory category) { return nlohmann::json(category_name(category)); }

std::string_view default_replacement(PiiCategory category) {
  return DEFAULT_REPLACEMENTS[static_cast<std::size_t>(category)];
}

// Detection holds only values and strings, so the range constructor copies every field of each
// finding.
std::vector<Detection> clone_detections(const std::vector<Detection>& detections) {
  return std::vector<Detection>(detections.begin(), detections.end());
}

}  // namespace tarnel
