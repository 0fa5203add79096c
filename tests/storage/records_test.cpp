/*
 * Tests of the JSON rendering of stored records. Keys follow field declaration order and empty
 * optionals become null. Strings are escaped, including embedded NUL bytes. Confidence is always
 * written as a float, with NaN as null. Invalid UTF-8 in stored text becomes the replacement
 * character instead of throwing.
 */
#include "storage/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel {
namespace {

// Aggregate initialization follows field order, which is also the key order expected below.
TEST(RecordJson, KeysInDeclaredOrderWithNullsAndFloatForms) {
  Document d{"d1", "a \"b\".pdf", "pdf", "ff", 2, "/p/d1.enc", std::nullopt, "processing", 0,
             "2024-05-01T08:30:00+00:00", std::nullopt};
  EXPECT_EQ(document_response(d),
            R"({"id":"d1","filename":"a \"b\".pdf","file_type":"pdf","file_hash":"ff","page_count":2,)"
            R"("original_path":"/p/d1.enc","clean_path":null,"status":"processing","pii_count":0,)"
            R"("created_at":"2024-05-01T08:30:00+00:00","completed_at":null})");
  d.clean_path = "/c.pdf";
  d.completed_at = "t";
  const std::string one = document_response(d);
  EXPECT_NE(one.find(R"("clean_path":"/c.pdf","status":"processing")"), std::string::npos);
  // A list render is its items' single renders joined by commas inside brackets; an empty list
  // gives "[]".
  EXPECT_EQ(documents_response({d, d}), "[" + one + "," + one + "]");
  EXPECT_EQ(documents_response({}), "[]");

  EXPECT_EQ(pages_response({DocumentPage{"d1", 0, std::string("a\0b\n", 4), std::nullopt, "t"}}),
            R"([{"document_id":"d1","page_number":0,"raw_text":"a\u0000b\n","cleaned_text":null,"created_at":"t"}])");

  // A confidence of 1.0 keeps its ".0", so it is always rendered as a float.
  Redaction r{"r1", "d1", 0, 5, 9, "Jane", "[REDACTED NAME]", "PersonName", "manual", 1.0, "pending", std::nullopt};
  EXPECT_EQ(redactions_response({r}),
            R"([{"id":"r1","document_id":"d1","page":0,"start_offset":5,"end_offset":9,"original_text":"Jane",)"
            R"("replacement":"[REDACTED NAME]","category":"PersonName","detection_layer":"manual",)"
            R"("confidence":1.0,"status":"pending","reviewed_at":null}])");
  r.confidence = 0.85;
  r.reviewed_at = "t";
  // redaction_to_json writes into a caller's JsonWriter, whose text() holds the output.
  JsonWriter w;
  redaction_to_json(w, r);
  EXPECT_NE(w.text().find(R"("confidence":0.85,"status":"pending","reviewed_at":"t"})"), std::string::npos);
  // NaN has no JSON form and is rendered as null.
  r.confidence = std::nan("");
  EXPECT_NE(redactions_response({r}).find(R"("confidence":null)"), std::string::npos);

  Entity e{"e1", "d1", "Jane ", "Jane", "PersonName", 1, -2, 3, 0.9, "heuristic", "t"};
  EXPECT_EQ(entities_response({e}),
            R"([{"id":"e1","document_id":"d1","original_text":"Jane ","normalized_text":"Jane",)"
            R"("category":"PersonName","page":1,"start_offset":-2,"end_offset":3,"confidence":0.9,)"
            R"("detection_layer":"heuristic","created_at":"t"}])");
  EXPECT_EQ(summaries_response({EntitySummary{"Jane", "PersonName", 3, 2}}),
            R"([{"normalized_text":"Jane","category":"PersonName","occurrence_count":3,"document_count":2}])");
}

TEST(RecordJson, InvalidUtf8InStoredTextIsReplacedNotThrown) {
  // A lone 0xE9 byte and a truncated 0xC3 each come out as the three-byte replacement character EF
  // BF BD, with the rest of the text kept.
  DocumentPage p{"d1", 0, "caf\xE9 bar", std::string("\xC3"), "t"};
  EXPECT_EQ(pages_response({p}),
            "[{\"document_id\":\"d1\",\"page_number\":0,\"raw_text\":\"caf\xEF\xBF\xBD bar\","
            "\"cleaned_text\":\"\xEF\xBF\xBD\",\"created_at\":\"t\"}]");
}

}  // namespace
}  // namespace tarnel
