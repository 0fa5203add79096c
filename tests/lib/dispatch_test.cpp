// The dispatcher's name matching and argument reading, through the bridge.
#include <gtest/gtest.h>

#include "commands/document_commands.hpp"
#include "tests/commands/command_harness.hpp"

namespace tarnel::testing {
namespace {

// Fixture that seeds one document and one redaction of "Ana" with replacement "[REDACTED NAME]".
// The tests can then check what a command did or did not write to the database.
class DispatchTest : public CommandHarness {
 protected:
  void SetUp() override {
    // The harness SetUp runs first so that state exists before the seeding writes to it.
    CommandHarness::SetUp();
    ASSERT_TRUE(state->db.insert_document(DOC, "a.pdf", "pdf", "00", 0, "/nowhere/a.enc").ok());
    ASSERT_TRUE(state->db.insert_redaction(RED, DOC, 0, 1, 4, "Ana", "[REDACTED NAME]", "PersonName", "regex", 0.9).ok());
  }
  // A failed listing marks the test failed and returns an empty vector, so callers' size asserts
  // fail instead of reading an error result.
  std::vector<Redaction> rows() {
    auto r = state->db.list_redactions(DOC);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<Redaction>{};
  }
  // Fixed ids let the tests splice them into argument JSON and compare them with answers.
  static constexpr const char* DOC = "0b0f5c8e-1a6c-4c43-9c3f-2f7b3a1d5e10";
  static constexpr const char* RED = "5d7a2f10-9e3b-4c8a-8f61-0c2d4e6a8b90";
};

struct RefusalCase {
  const char* command;
  const char* args;
  const char* answer;
};

// Each case passes a name and a JSON argument text, and error_of gives back the refusal. Names
// must match exactly, because case, a trailing space and a prefix are all refused with the name
// echoed as sent. Argument keys are camelCase. Numbers are strict: 2.0 is refused for an integer
// and -1 for u32. For get_history, offset is read before limit, so its absence is reported even
// though limit is bad.
TEST_F(DispatchTest, RefusesBadNamesAndArgumentsWithTheFrameworkTexts) {
  const RefusalCase cases[] = {
      {"Get_document", "{}", "Command Get_document not found"},
      {"get_document ", "{}", "Command get_document  not found"},
      {"get_documen", "{}", "Command get_documen not found"},
      {"get_document", "{}",
       "invalid args `id` for command `get_document`: command get_document missing required key id"},
      {"get_document_pages", R"({"document_id":"x"})",
       "invalid args `documentId` for command `get_document_pages`: command get_document_pages missing required "
       "key documentId"},
      {"add_manual_redaction",
       R"({"documentId":"d","page":2.0,"startOffset":0,"endOffset":1,"originalText":"a","replacement":"b","category":"c"})",
       "invalid args `page` for command `add_manual_redaction`: invalid type: floating point `2.0`, expected i32"},
      {"get_document_text", R"({"id":"x","page":-1})",
       "invalid args `page` for command `get_document_text`: invalid value: integer `-1`, expected u32"},
      {"get_document_text", R"({"id":"x","page":1.5})",
       "invalid args `page` for command `get_document_text`: invalid type: floating point `1.5`, expected u32"},
      {"llm_set_enabled", R"({"enabled":1})",
       "invalid args `enabled` for command `llm_set_enabled`: invalid type: integer `1`, expected a boolean"},
      {"get_history", R"({"offset":0,"limit":50.0})",
       "invalid args `limit` for command `get_history`: invalid type: floating point `50.0`, expected i64"},
      {"get_history", R"({"limit":"x"})",
       "invalid args `offset` for command `get_history`: command get_history missing required key offset"},
      // The first argument in reading order is the one reported.
      {"update_redaction", R"({"id":5})",
       "invalid args `id` for command `update_redaction`: invalid type: integer `5`, expected a string"},
      {"update_redaction", R"({"status":5,"replacement":7})",
       "invalid args `id` for command `update_redaction`: command update_redaction missing required key id"},
      {"search_history", R"({"query":null})",
       "invalid args `query` for command `search_history`: invalid type: null, expected a string"},
      {"scan_document_text", R"({"id":"x","pages":"text"})",
       "invalid args `pages` for command `scan_document_text`: invalid type: string \"text\", expected a sequence"},
      {"scan_document_text", R"({"id":"x","pages":["a",3]})",
       "invalid args `pages` for command `scan_document_text`: invalid type: integer `3`, expected a string"},
      {"export_clean_flat", R"({"id":"x","pages":[{"jpegBase64":"","width":1.5}]})",
       "invalid args `pages` for command `export_clean_flat`: invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.args), c.answer) << c.command << " " << c.args;
  }
}

// The third argument of call sends a bytes payload instead of JSON. Only a command that reads a
// key refuses it. llm_status reads no keys, so it accepts bytes and even a JSON array.
TEST_F(DispatchTest, BytesPayloadIsRefusedOnlyWhereAKeyIsRead) {
  auto r = call("get_document", "raw", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `id` for command `get_document`: command get_document expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_TRUE(call("llm_status", "raw", true).ok());
  EXPECT_TRUE(call("llm_status", "[1,2]").ok());
}

// The replacement is refused before anything is written: the status stays pending and reviewed_at
// stays unset.
TEST_F(DispatchTest, WrongReplacementKindWritesNothing) {
  EXPECT_EQ(error_of("update_redaction", std::string(R"({"id":")") + RED + R"(","status":"approved","replacement":5})"),
            "invalid args `replacement` for command `update_redaction`: invalid type: integer `5`, expected a string");
  auto after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, "pending");
  EXPECT_FALSE(after[0].reviewed_at.has_value());

  // Absent and null both mean "no replacement": the stored one stays.
  EXPECT_EQ(ok("update_redaction", std::string(R"({"id":")") + RED + R"(","status":"rejected","replacement":null})"),
            nullptr);
  after = rows();
  EXPECT_EQ(after[0].status, "rejected");
  EXPECT_EQ(after[0].replacement, "[REDACTED NAME]");
  EXPECT_TRUE(after[0].reviewed_at.has_value());
}

// Page and offsets are stored without a range check. The repeated category keeps its last value,
// and the unknown keys state and appHandle are ignored. ok gives back the answer's JSON, which
// here is the new id.
TEST_F(DispatchTest, NegativeOffsetsAreAcceptedAndTheLastDuplicateKeyWins) {
  auto id = ok("add_manual_redaction",
               std::string(R"({"documentId":")") + DOC +
                   R"(","page":-3,"startOffset":-1,"endOffset":0,"originalText":"  Ana ","replacement":"[R]",)"
                   R"("category":"Nope","category":"PersonName","state":5,"appHandle":1})");
  ASSERT_TRUE(id.is_string());
  auto after = rows();
  ASSERT_EQ(after.size(), 2u);
  const Redaction& manual = after[0];  // page -3 sorts first
  EXPECT_EQ(manual.id, id.get<std::string>());
  EXPECT_EQ(manual.page, -3);
  EXPECT_EQ(manual.start_offset, -1);
  EXPECT_EQ(manual.category, "PersonName");

  // Of the two id keys, the second wins, so "nothing" is never looked up.
  auto doc = ok("get_document", std::string(R"({"id":"nothing","id":")") + DOC + "\"}");
  EXPECT_EQ(doc["id"], DOC);
}

// Only the prefix up to created_at is compared, because that value varies. rfind at position 0
// tests for a prefix.
TEST_F(DispatchTest, AnswersAreCompactJsonInDeclaredKeyOrder) {
  auto r = call("get_document", std::string(R"({"id":")") + DOC + "\"}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rfind(std::string(R"({"id":")") + DOC + R"(","filename":"a.pdf","file_type":"pdf","file_hash":"00",)"
                         R"("page_count":0,"original_path":"/nowhere/a.enc","clean_path":null,"status":"processing",)"
                         R"("pii_count":0,"created_at":")",
                     0),
            0u)
      << *r;
  auto status = call("llm_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status,
            R"({"available":false,"enabled":false,"downloading":false,"downloadProgress":0.0,"loaded":false,"device":"N/A"})");
  // An empty list answers "[]", and a command with no value answers "null".
  EXPECT_EQ(*call("get_redactions", R"({"documentId":"none"})"), "[]");
  EXPECT_EQ(*call("bulk_approve", R"({"documentId":"none"})"), "null");
}

// Images are decoded while the arguments are read. Even so, a shape fault anywhere in the list is
// reported before an earlier image that fails to decode.
TEST_F(DispatchTest, PageImagesDecodedDuringTheParseKeepTheReadingRules) {
  const std::string good = "/9j/";  // three bytes
  const std::string head = std::string(R"({"id":")") + DOC + R"(","pages":[)";
  // A bad image text does not hide an argument error further on.
  EXPECT_EQ(error_of("export_clean_flat",
                     head + R"({"jpegBase64":"QQ","width":1,"height":1,"pageWidth":1,"pageHeight":1},)"
                            R"(["/9j/",1,2,3])" + "]}"),
            "invalid args `pages` for command `export_clean_flat`: invalid length 4, expected struct PageImageData "
            "with 5 elements");
  // With the arguments sound, the first bad image is the answer.
  EXPECT_EQ(error_of("export_clean_flat",
                     head + R"(["/9j/",1,1,1.0,1.0],{"jpegBase64":"QQ","width":1,"height":1,"pageWidth":1,"pageHeight":1})" + "]}"),
            "Failed to decode image: Invalid padding");
  // The last of two jpegBase64 keys is the image; both forms export.
  auto path = ok("export_clean_flat",
                 head + R"({"jpegBase64":"QQ","jpegBase64":")" + good +
                     R"(","width":1,"height":1,"pageWidth":1,"pageHeight":1},[")" + good + R"(",1,1,1.0,1.0])" + "]}");
  // A successful export answers with a string.
  ASSERT_TRUE(path.is_string());
  // With id missing, that key is reported even though the empty pages list is accepted.
  EXPECT_EQ(error_of("export_clean_flat", R"({"pages":[]})"),
            "invalid args `id` for command `export_clean_flat`: command export_clean_flat missing required key id");
}

// Every listed name must be recognised. The plugin-style name and the empty string must not.
TEST_F(DispatchTest, EveryCommandNameIsTaken) {
  const char* names[] = {"upload_document", "upload_document_bytes", "scan_document_text", "get_document",
                         "get_document_pages", "get_document_text", "get_document_bytes", "get_document_entities",
                         "get_entity_summary", "extract_docx_text", "get_redactions", "update_redaction",
                         "bulk_approve", "add_manual_redaction", "export_clean", "export_clean_flat", "open_file",
                         "get_history", "search_history", "delete_document", "reset_app_data", "llm_status",
                         "llm_set_enabled", "llm_download_model", "llm_cancel_download", "llm_load_model"};
  for (const char* name : names) {
    EXPECT_TRUE(is_command_name(name)) << name;
  }
  EXPECT_FALSE(is_command_name("plugin:opener|open_url"));
  EXPECT_FALSE(is_command_name(""));
}

}  // namespace
}  // namespace tarnel::testing
