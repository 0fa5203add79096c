/*
 * Tests of the document and page side of the storage layer, each run against a fresh database from
 * StorageTest. Rows go in through the Database calls and are read back through them. plant()
 * writes through a second raw connection to set timestamps and rows the store would not write
 * itself, and scalar() reads single values from it. TIMESTAMP checks every time the store stamps
 * on its own.
 */
#include <regex>

#include "fixture.hpp"

namespace tarnel {
namespace {

using testing::StorageTest;

// Accepts a UTC timestamp with an optional fraction of exactly 3, 6 or 9 digits and a fixed +00:00
// offset, such as "2024-05-01T08:30:00+00:00" or "2024-05-01T08:30:00.123456+00:00"; any other
// offset or fraction length fails the match.
const std::regex TIMESTAMP(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Reduces a listing to its ids in order, so a whole ordering can be checked with one EXPECT_EQ.
std::vector<std::string> ids(const std::vector<Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.id);
  return out;
}

// A new row starts as "processing" with pii_count 0 and no clean path or completion time. A lookup
// of an absent id is not an error, and a duplicate insert fails without touching the first row.
TEST_F(StorageTest, NewDocumentReadsBackAsProcessing) {
  ASSERT_TRUE(db().insert_document("d1", "Contract.PDF", "pdf", "abc123", 3, "/data/documents/d1.enc").ok());
  auto found = db().find_document("d1");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  const Document& d = **found;
  EXPECT_EQ(d.id, "d1");
  EXPECT_EQ(d.filename, "Contract.PDF");
  EXPECT_EQ(d.file_type, "pdf");
  EXPECT_EQ(d.file_hash, "abc123");
  EXPECT_EQ(d.page_count, 3);
  EXPECT_EQ(d.original_path, "/data/documents/d1.enc");
  EXPECT_FALSE(d.clean_path.has_value());
  EXPECT_EQ(d.status, "processing");
  EXPECT_EQ(d.pii_count, 0);
  EXPECT_TRUE(std::regex_match(d.created_at, TIMESTAMP)) << d.created_at;
  EXPECT_FALSE(d.completed_at.has_value());

  // An unknown id yields an ok result holding an empty optional, not an error.
  auto missing = db().find_document("d2");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // The failure text is SQLite's own constraint message. The next line proves the original
  // filename survived the failed insert.
  EXPECT_EQ(db().insert_document("d1", "again.pdf", "pdf", "h", 0, "/p").error(),
            "UNIQUE constraint failed: documents.id");
  EXPECT_EQ((*db().find_document("d1"))->filename, "Contract.PDF");
}

// The pii_count travels with the status update. set_clean_path also moves the status to "complete"
// and stamps completed_at.
TEST_F(StorageTest, StatusPageCountAndCleanPathUpdates) {
  add_document("d1");
  ASSERT_TRUE(db().update_document_status("d1", "review", 7).ok());
  ASSERT_TRUE(db().update_page_count("d1", 12).ok());
  auto d = **db().find_document("d1");
  EXPECT_EQ(d.status, "review");
  EXPECT_EQ(d.pii_count, 7);
  EXPECT_EQ(d.page_count, 12);

  ASSERT_TRUE(db().set_clean_path("d1", "/clean/one.pdf").ok());
  // Backdating completed_at lets the check below prove that the second set_clean_path stamps a new
  // time rather than keeping the first one.
  plant("UPDATE documents SET completed_at = '2000-01-01T00:00:00+00:00'");
  ASSERT_TRUE(db().set_clean_path("d1", "/clean/two.pdf").ok());
  d = **db().find_document("d1");
  EXPECT_EQ(d.clean_path.value(), "/clean/two.pdf");
  EXPECT_EQ(d.status, "complete");
  ASSERT_TRUE(d.completed_at.has_value());
  EXPECT_NE(*d.completed_at, "2000-01-01T00:00:00+00:00");
  EXPECT_TRUE(std::regex_match(*d.completed_at, TIMESTAMP));

  // Unknown ids change nothing and still succeed.
  EXPECT_TRUE(db().update_document_status("zz", "review", 1).ok());
  EXPECT_TRUE(db().update_page_count("zz", 1).ok());
  EXPECT_TRUE(db().set_clean_path("zz", "/x").ok());
  EXPECT_TRUE(db().set_cleaned_text("zz", 0, "x").ok());
  EXPECT_TRUE(db().delete_document_rows("zz").ok());
}

// Fixture with fixed creation times, so ordering can be checked without depending on the clock.
class HistoryTest : public StorageTest {
 protected:
  // Five documents whose created_at differ by a second, d4 the newest.
  void SetUp() override {
    StorageTest::SetUp();
    // alpha_report and alphaXreport differ only where "_" sits. "gamma 100%" holds a literal
    // percent sign. Beta.docx and delta.PDF mix case for the folding checks.
    const char* names[] = {"alpha_report.pdf", "Beta.docx", "gamma 100%.pdf", "delta.PDF", "alphaXreport.pdf"};
    for (int i = 0; i < 5; ++i) {
      add_document("d" + std::to_string(i), names[i]);
      // Seconds equal the index, from 08:30:00 for d0 to 08:30:04 for d4. This overwrites the time
      // the store stamped at insert.
      plant("UPDATE documents SET created_at = '2024-05-01T08:30:0" + std::to_string(i) + "+00:00' WHERE id = 'd" +
            std::to_string(i) + "'");
    }
  }
};

// Offset and limit pass straight through. A limit of -1 means no limit, and an offset of -3 acts
// like 0, as the last two rows show.
TEST_F(HistoryTest, ListingIsNewestFirstWithTheEnginesLimitAndOffset) {
  const struct {
    std::int64_t offset, limit;
    std::vector<std::string> expected;
  } rows[] = {
      {0, 50, {"d4", "d3", "d2", "d1", "d0"}},
      {0, 2, {"d4", "d3"}},
      {2, 2, {"d2", "d1"}},
      {4, 50, {"d0"}},
      {5, 50, {}},
      {0, 0, {}},
      {1, -1, {"d3", "d2", "d1", "d0"}},
      {-3, 2, {"d4", "d3"}},
  };
  for (const auto& row : rows) {
    auto list = db().list_documents(row.offset, row.limit);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(ids(*list), row.expected) << row.offset << "/" << row.limit;
  }
}

// Search matches anywhere in the filename, keeps "%" and "_" as wildcards, and folds case only for
// ASCII letters. Results are newest first.
TEST_F(HistoryTest, SearchKeepsWildcardsAndFoldsOnlyAsciiCase) {
  // Created a minute before the fixture's rows, so it always sorts last. Its non-ASCII capital is
  // used for the folding checks.
  plant("INSERT INTO documents (id, filename, file_type, file_hash, page_count, original_path, status, created_at) "
        "VALUES ('u', 'ÄRGER.pdf', 'pdf', 'h', 0, '/p', 'processing', '2024-05-01T08:29:00+00:00')");
  const struct {
    std::string query;
    std::vector<std::string> expected;
  } rows[] = {
      {"", {"d4", "d3", "d2", "d1", "d0", "u"}},
      {"%", {"d4", "d3", "d2", "d1", "d0", "u"}},
      {"ALPHA", {"d4", "d0"}},
      {"alpha_report", {"d4", "d0"}},  // "_" stands for any one character
      {"a%report", {"d4", "d0"}},
      {"100%", {"d2"}},
      {"pdf", {"d4", "d3", "d2", "d0", "u"}},
      {"ärger", {}},  // only ASCII letters fold
      {"ÄRGER", {"u"}},
      {"beta.docx", {"d1"}},
      {"zzz", {}},
      {"' OR 1=1 --", {}},
  };
  for (const auto& row : rows) {
    auto list = db().search_documents(row.query);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(ids(*list), row.expected) << row.query;
  }
  // A 50000-character pattern exceeds the engine's LIKE length limit. The engine's error text
  // comes back unchanged instead of a result.
  EXPECT_EQ(db().search_documents(std::string(50000, 'a')).error(), "LIKE or GLOB pattern too complex");
}

// With 55 matches, only the newest 50 are returned: d54 down to d5, so d0 to d4 are dropped.
TEST_F(StorageTest, SearchGivesAtMostFifty) {
  for (int i = 0; i < 55; ++i) {
    add_document("d" + std::to_string(i), "file" + std::to_string(i) + ".pdf");
    // i / 60 is always 0 here, so the minutes stay at 10. Seconds are zero-padded so the text
    // sorts in time order, for example i = 7 gives "08:10:07".
    plant("UPDATE documents SET created_at = '2024-05-01T08:" + std::to_string(10 + i / 60) + ":" +
          (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "+00:00' WHERE id = 'd" + std::to_string(i) + "'");
  }
  auto list = db().search_documents("");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 50u);
  EXPECT_EQ(list->front().id, "d54");
  EXPECT_EQ(list->back().id, "d5");
}

TEST_F(StorageTest, PagesAreReplacedWholeAndKeepEveryByte) {
  add_document("d1");
  EXPECT_TRUE(db().list_pages("d1")->empty());
  // Built with an explicit length of 18 (8 + NUL + 8 + 0xff) so the embedded NUL is kept rather
  // than ending the string.
  const std::string with_nul("line one\0line two\xff", 18);
  // Page 1 is written before page 0 to show that list_pages orders by page number, not by
  // insertion.
  ASSERT_TRUE(db().upsert_page_text("d1", 1, "second").ok());
  ASSERT_TRUE(db().upsert_page_text("d1", 0, with_nul).ok());
  ASSERT_TRUE(db().set_cleaned_text("d1", 0, std::string("clean\0ed", 8)).ok());
  auto pages = db().list_pages("d1");
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].page_number, 0);
  EXPECT_EQ((*pages)[0].raw_text, with_nul);
  EXPECT_EQ((*pages)[0].cleaned_text.value(), std::string("clean\0ed", 8));
  EXPECT_EQ((*pages)[1].page_number, 1);
  EXPECT_FALSE((*pages)[1].cleaned_text.has_value());
  EXPECT_TRUE(std::regex_match((*pages)[1].created_at, TIMESTAMP));

  // The row id of page 0 is captured before the rewrite.
  const long long first_id = scalar("SELECT id FROM document_pages WHERE page_number = 0");
  ASSERT_TRUE(db().upsert_page_text("d1", 0, "").ok());
  pages = db().list_pages("d1");
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].raw_text, "");
  EXPECT_FALSE((*pages)[0].cleaned_text.has_value());
  // A larger id shows the upsert deleted and reinserted the row rather than updating it. That is
  // also why the cleaned text checked above is gone.
  EXPECT_GT(scalar("SELECT id FROM document_pages WHERE page_number = 0"), first_id);
  // The empty raw text is stored as TEXT, not as NULL or a blob.
  EXPECT_EQ(scalar("SELECT typeof(raw_text) = 'text' FROM document_pages WHERE page_number = 0"), 1);
}

// Each of d1 and d2 gets one page, redaction, entity and audit entry. Deleting d1 must clear its
// own rows in every table except audit_log and leave d2 whole.
TEST_F(StorageTest, DeleteRemovesEveryRowOfTheDocumentButItsAudit) {
  add_document("d1");
  add_document("d2");
  for (const char* id : {"d1", "d2"}) {
    ASSERT_TRUE(db().upsert_page_text(id, 0, "text").ok());
    ASSERT_TRUE(db().insert_redaction(std::string(id) + "r", id, 0, 0, 1, "t", "[X]", "Email", "regex", 0.9).ok());
    ASSERT_TRUE(db().insert_entity(std::string(id) + "e", id, "t", "t", "Email", 0, 0, 1, 0.9, "regex").ok());
    ASSERT_TRUE(db().insert_audit_entry(std::string_view(id), "upload", std::nullopt).ok());
  }
  ASSERT_TRUE(db().delete_document_rows("d1").ok());
  EXPECT_FALSE(db().find_document("d1")->has_value());
  for (const char* table : {"redactions", "entities", "document_pages"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE document_id = 'd1'"), 0) << table;
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE document_id = 'd2'"), 1) << table;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log WHERE document_id = 'd1'"), 1);
  EXPECT_TRUE(db().find_document("d2")->has_value());
}

}  // namespace
}  // namespace tarnel
