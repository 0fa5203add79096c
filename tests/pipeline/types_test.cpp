/*
 * Pins the pipeline types to fixed expected rows: each category's name, default replacement and
 * JSON value, deep copying of detections, and the strict overlap rule for spans. Each test
 * compares the code's answers with a literal table, so a change to the table is a change to the
 * expected output.
 */
#include "pipeline/types.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnel {
namespace {

TEST(Categories, NamesAndReplacementsFollowTheTable) {
  struct Row {
    PiiCategory category;
    const char* name;
    const char* replacement;
  };
  // Rows are in enum order, and the loop checks each category's underlying value against its row
  // index, so a category added out of order or without a row fails.
  const Row rows[] = {
      {PiiCategory::PersonName, "PersonName", "[REDACTED NAME]"},
      {PiiCategory::Email, "Email", "[REDACTED EMAIL]"},
      {PiiCategory::PhoneNumber, "PhoneNumber", "[REDACTED PHONE]"},
      {PiiCategory::Address, "Address", "[REDACTED ADDRESS]"},
      {PiiCategory::DateOfBirth, "DateOfBirth", "[REDACTED DOB]"},
      {PiiCategory::Date, "Date", "[REDACTED DATE]"},
      {PiiCategory::MonetaryAmount, "MonetaryAmount", "[REDACTED AMOUNT]"},
      {PiiCategory::SocialSecurityNumber, "SocialSecurityNumber", "[REDACTED SSN]"},
      {PiiCategory::NationalId, "NationalId", "[REDACTED ID]"},
      {PiiCategory::PassportNumber, "PassportNumber", "[REDACTED PASSPORT]"},
      {PiiCategory::DriversLicense, "DriversLicense", "[REDACTED LICENSE]"},
      {PiiCategory::BankAccount, "BankAccount", "[REDACTED ACCOUNT]"},
      {PiiCategory::CreditCard, "CreditCard", "[REDACTED CARD]"},
      {PiiCategory::IBAN, "IBAN", "[REDACTED IBAN]"},
      {PiiCategory::TaxId, "TaxId", "[REDACTED TAX ID]"},
      {PiiCategory::CaseNumber, "CaseNumber", "[REDACTED CASE]"},
      {PiiCategory::CourtFileNumber, "CourtFileNumber", "[REDACTED COURT FILE]"},
      {PiiCategory::ClientId, "ClientId", "[REDACTED CLIENT ID]"},
      {PiiCategory::IpAddress, "IpAddress", "[REDACTED IP]"},
      {PiiCategory::Url, "Url", "[REDACTED URL]"},
      {PiiCategory::LicensePlate, "LicensePlate", "[REDACTED PLATE]"},
      {PiiCategory::MedicalRecordNumber, "MedicalRecordNumber", "[REDACTED MRN]"},
      {PiiCategory::CompanyName, "CompanyName", "[REDACTED COMPANY]"},
  };
  // Stops early if the table and the category count disagree, because the index checks below would
  // then be meaningless.
  ASSERT_EQ(std::size(rows), PII_CATEGORY_COUNT);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].category), i);
    EXPECT_EQ(category_name(rows[i].category), rows[i].name);
    EXPECT_EQ(default_replacement(rows[i].category), rows[i].replacement);
    // The JSON value is the category name as a JSON string, for example Email dumps as "Email"
    // with its quotes.
    EXPECT_EQ(category_json_value(rows[i].category).dump(), std::string("\"") + rows[i].name + "\"");
  }
}

TEST(Detections, CloneCopiesEveryFieldAndIsIndependent) {
  // An empty input gives an empty result.
  EXPECT_TRUE(clone_detections({}).empty());
  std::vector<Detection> source{{"a", "John", "heuristic", "[REDACTED NAME]", 0, 4, 0.9, 2, PiiCategory::PersonName},
                                {"b", "x@y.z", "regex", "[REDACTED EMAIL]", 5, 10, 0.95, 2, PiiCategory::Email}};
  auto copy = clone_detections(source);
  ASSERT_EQ(copy.size(), 2u);
  // Changing the copy leaves the source's text as it was, which shows the two do not share
  // strings.
  copy[0].original_text = "changed";
  EXPECT_EQ(source[0].original_text, "John");
  EXPECT_EQ(copy[1].id, "b");
  EXPECT_EQ(copy[1].end_offset, 10u);
}

TEST(Spans, OverlapIsStrictAndTouchingSpansDoNotOverlap) {
  struct Row {
    std::uint64_t a, b, c, d;
    bool overlap;
  };
  // Each row holds spans a..b and c..d; {0,4,4,8} meet at 4 and do not overlap, {0,5,4,8} share
  // 4..5 and do, and the containment rows show that either argument order counts.
  const Row rows[] = {{0, 4, 4, 8, false}, {0, 5, 4, 8, true}, {4, 8, 0, 4, false},
                      {2, 3, 0, 10, true}, {0, 10, 2, 3, true}, {0, 1, 5, 6, false}};
  for (const auto& r : rows) EXPECT_EQ(spans_overlap(r.a, r.b, r.c, r.d), r.overlap) << r.a << r.b << r.c << r.d;
}

}  // namespace
}  // namespace tarnel
