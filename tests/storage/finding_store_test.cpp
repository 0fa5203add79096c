/*
 * Tests of the finding side of the storage layer: redactions, entities, audit entries, and whole
 * page scans. store_page_scan writes one page's text and findings in a single transaction, and
 * reports the failing step through an optional pointer. store_page_scans writes a group of pages
 * in order into a PageGroupOutcome. The restart flag, for a "processing" document only, removes an
 * unfinished scan's rows, and a stop token can abandon the group. Tests plant conflicting rows
 * through the raw connection and count rows with scalar() to see exactly what was kept.
 */
#include <map>
#include <set>

#include "fixture.hpp"

namespace tarnel {
namespace {

using testing::StorageTest;

// Every test starts with two documents, d1 and d2, so findings can be checked against a
// neighbouring document.
class FindingTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    add_document("d1");
    add_document("d2");
  }
  // Every helper redaction spans three characters from start and has fixed text, replacement,
  // layer and confidence. A failed ASSERT here ends only this helper, not the calling test.
  void redaction(const std::string& id, int page, int start, const std::string& category,
                 const std::string& doc = "d1") {
    auto st = db().insert_redaction(id, doc, page, start, start + 3, "abc", "[REDACTED EMAIL]", category, "regex", 0.95);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // Keys d1's redactions by id so checks do not depend on list order. If the listing fails, the
  // failure is recorded and an empty map is returned.
  std::map<std::string, Redaction> by_id() {
    std::map<std::string, Redaction> out;
    auto list = db().list_redactions("d1");
    EXPECT_TRUE(list.ok()) << list.error();
    if (list.ok()) {
      for (auto& r : *list) out[r.id] = r;
    }
    return out;
  }
};

// Listing is by page, then start offset: a (0,5), c (0,20), b (1,0). d2's row is left out.
TEST_F(FindingTest, RedactionsAreBornPendingAndListedByPosition) {
  redaction("b", 1, 0, "Email");
  redaction("c", 0, 20, "Email");
  redaction("a", 0, 5, "Email");
  redaction("x", 0, 0, "Email", "d2");
  auto list = db().list_redactions("d1");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_EQ((*list)[1].id, "c");
  EXPECT_EQ((*list)[2].id, "b");
  const Redaction& r = (*list)[0];
  EXPECT_EQ(r.document_id, "d1");
  EXPECT_EQ(r.page, 0);
  EXPECT_EQ(r.start_offset, 5);
  EXPECT_EQ(r.end_offset, 8);
  EXPECT_EQ(r.original_text, "abc");
  EXPECT_EQ(r.replacement, "[REDACTED EMAIL]");
  EXPECT_EQ(r.category, "Email");
  EXPECT_EQ(r.detection_layer, "regex");
  EXPECT_EQ(r.confidence, 0.95);
  EXPECT_EQ(r.status, "pending");
  EXPECT_FALSE(r.reviewed_at.has_value());

  EXPECT_EQ(db().insert_redaction("a", "d1", 0, 0, 1, "t", "r", "Email", "regex", 1.0).error(),
            "UNIQUE constraint failed: redactions.id");
  // Manual offsets are stored as sent, negative ones included.
  ASSERT_TRUE(db().insert_redaction("m", "d2", -1, -5, -2, "t", "r", "PersonName", "manual", 1.0).ok());
  // d2 now holds x on page 0 and m on page -1. Since -1 sorts first, element 0 is m with its start
  // of -5.
  EXPECT_EQ((*db().list_redactions("d2"))[0].start_offset, -5);
}

// A nullopt replacement keeps the stored one, while an empty string replaces it with "". Any
// status text is accepted, an unknown id still succeeds, and both updated rows get a review time.
TEST_F(FindingTest, StatusChangesStampReviewTimeAndKeepOrReplaceTheReplacement) {
  redaction("a", 0, 0, "Email");
  redaction("b", 0, 5, "Email");
  ASSERT_TRUE(db().set_redaction_status("a", "rejected", std::nullopt).ok());
  ASSERT_TRUE(db().set_redaction_status("b", "whatever", std::string_view("")).ok());
  EXPECT_TRUE(db().set_redaction_status("zz", "approved", std::nullopt).ok());
  auto rows = by_id();
  EXPECT_EQ(rows["a"].status, "rejected");
  EXPECT_EQ(rows["a"].replacement, "[REDACTED EMAIL]");
  EXPECT_TRUE(rows["a"].reviewed_at.has_value());
  EXPECT_EQ(rows["b"].status, "whatever");
  EXPECT_EQ(rows["b"].replacement, "");
  EXPECT_TRUE(rows["b"].reviewed_at.has_value());
}

// Only rows that are still pending and whose category matches exactly are approved. A nullopt
// category means every category of that document.
TEST_F(FindingTest, BulkApprovalTouchesOnlyPendingRowsOfTheCategory) {
  redaction("e1", 0, 0, "Email");
  redaction("e2", 0, 5, "Email");
  redaction("p1", 0, 10, "PhoneNumber");
  redaction("other", 0, 0, "Email", "d2");
  ASSERT_TRUE(db().set_redaction_status("e2", "rejected", std::nullopt).ok());
  // Backdating e2's review time lets the check below prove that bulk approval leaves non-pending
  // rows, and their stamps, alone.
  plant("UPDATE redactions SET reviewed_at = '2000-01-01T00:00:00+00:00' WHERE id = 'e2'");

  // An empty category and a lowercase "email" each match nothing, since the match is exact and
  // case-sensitive.
  ASSERT_TRUE(db().approve_pending_redactions("d1", std::string_view("")).ok());
  ASSERT_TRUE(db().approve_pending_redactions("d1", std::string_view("email")).ok());
  EXPECT_EQ(by_id()["e1"].status, "pending");

  ASSERT_TRUE(db().approve_pending_redactions("d1", std::string_view("Email")).ok());
  auto rows = by_id();
  EXPECT_EQ(rows["e1"].status, "approved");
  EXPECT_TRUE(rows["e1"].reviewed_at.has_value());
  EXPECT_EQ(rows["e2"].status, "rejected");
  EXPECT_EQ(rows["e2"].reviewed_at.value(), "2000-01-01T00:00:00+00:00");
  EXPECT_EQ(rows["p1"].status, "pending");

  ASSERT_TRUE(db().approve_pending_redactions("d1", std::nullopt).ok());
  rows = by_id();
  EXPECT_EQ(rows["p1"].status, "approved");
  EXPECT_EQ(rows["e2"].status, "rejected");
  // d2's pending row is untouched by approvals for d1.
  EXPECT_EQ((*db().list_redactions("d2"))[0].status, "pending");
}

TEST_F(FindingTest, EntitiesListAndSummaryGroups) {
  EXPECT_TRUE(db().summarize_entities()->empty());
  // Each entity stores the text with a leading space as original and the bare text as normalized,
  // spanning four characters with confidence 0.8.
  auto entity = [&](const std::string& id, const std::string& doc, const std::string& text,
                    const std::string& category, int page, int start) {
    auto st = db().insert_entity(id, doc, " " + text, text, category, page, start, start + 4, 0.8, "heuristic");
    ASSERT_TRUE(st.ok()) << st.error();
  };
  entity("1", "d1", "Ana Silva", "PersonName", 1, 0);
  entity("2", "d2", "Ana Silva", "PersonName", 0, 0);
  entity("3", "d1", "Ana Silva", "PersonName", 0, 9);
  entity("4", "d1", "Ana Silva", "CompanyName", 0, 3);
  entity("5", "d1", "ana silva", "PersonName", 0, 30);

  // d1's entities by page then start: 4 (0,3), 3 (0,9), 5 (0,30), then 1 on page 1.
  auto list = db().list_entities("d1");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].id, "4");
  EXPECT_EQ((*list)[1].id, "3");
  EXPECT_EQ((*list)[2].id, "5");
  EXPECT_EQ((*list)[3].id, "1");
  const Entity& e = (*list)[0];
  EXPECT_EQ(e.original_text, " Ana Silva");
  EXPECT_EQ(e.normalized_text, "Ana Silva");
  EXPECT_EQ(e.category, "CompanyName");
  EXPECT_EQ(e.start_offset, 3);
  EXPECT_EQ(e.end_offset, 7);
  EXPECT_EQ(e.confidence, 0.8);
  EXPECT_EQ(e.detection_layer, "heuristic");
  EXPECT_FALSE(e.created_at.empty());

  // Groups by exact normalized text and category across all documents. Ana Silva/PersonName
  // appears in entities 1, 2 and 3, so 3 occurrences in 2 documents, and it comes first. The
  // CompanyName row and lowercase "ana silva" stay separate groups, whose order is not checked,
  // hence the set below.
  auto summary = db().summarize_entities();
  ASSERT_TRUE(summary.ok()) << summary.error();
  ASSERT_EQ(summary->size(), 3u);
  EXPECT_EQ((*summary)[0].normalized_text, "Ana Silva");
  EXPECT_EQ((*summary)[0].category, "PersonName");
  EXPECT_EQ((*summary)[0].occurrence_count, 3);
  EXPECT_EQ((*summary)[0].document_count, 2);
  std::set<std::pair<std::string, std::string>> rest;
  for (std::size_t i = 1; i < summary->size(); ++i) {
    EXPECT_EQ((*summary)[i].occurrence_count, 1);
    EXPECT_EQ((*summary)[i].document_count, 1);
    rest.insert({(*summary)[i].normalized_text, (*summary)[i].category});
  }
  EXPECT_EQ(rest, (std::set<std::pair<std::string, std::string>>{{"Ana Silva", "CompanyName"},
                                                                  {"ana silva", "PersonName"}}));
}

// Audit ids follow insertion order, 1 then 2. Absent document id and details are stored as SQL
// NULL.
TEST_F(FindingTest, AuditEntriesCarryTheirTimeAndNulls) {
  ASSERT_TRUE(db().insert_audit_entry(std::string_view("d1"), "scan_complete",
                                      std::string_view("Found 3 PII entities across 2 pages"))
                  .ok());
  ASSERT_TRUE(db().insert_audit_entry(std::nullopt, "export", std::nullopt).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log WHERE id = 1 AND document_id = 'd1' AND action = "
                   "'scan_complete' AND details = 'Found 3 PII entities across 2 pages' AND created_at LIKE "
                   "'____-__-__T__:__:__%+00:00'"),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log WHERE id = 2 AND document_id IS NULL AND details IS NULL"), 1);
}

// store_page_scan leaves the same rows as the single operations would.
TEST_F(FindingTest, PageScanStoresTheSameRowsAsSingleInsertsInOneTransaction) {
  // Aggregate order: redaction id, entity id, page, start, end, original, normalized, replacement,
  // category, layer, confidence. One finding feeds both a redaction and an entity.
  const ScannedFinding findings[] = {
      {"r1", "e1", 2, 0, 4, "Jane", "Jane", "[REDACTED NAME]", "PersonName", "heuristic", 0.9},
      {"r2", "e2", 2, 10, 21, "a@b.example", "a@b.example", "[REDACTED EMAIL]", "Email", "regex", 0.95},
  };
  // 22 visible characters plus a trailing NUL, 23 bytes, to show that raw text keeps every byte
  // through the scan path.
  const std::string raw("Jane wrote a@b.example\0", 23);
  PageScan scan{"d1", 2, raw, std::string("[REDACTED NAME] wrote [REDACTED EMAIL]"), {findings[0], findings[1]}};
  // Starts at a non-None value so the check below proves a successful scan resets the step to
  // None.
  PageScanStep step = PageScanStep::Entity;
  ASSERT_TRUE(db().store_page_scan(scan, &step).ok());
  EXPECT_EQ(step, PageScanStep::None);

  // The same data is written to d2 one call at a time, with an "x" added to each id, as the
  // reference result.
  ASSERT_TRUE(db().upsert_page_text("d2", 2, raw).ok());
  ASSERT_TRUE(db().set_cleaned_text("d2", 2, *scan.cleaned_text).ok());
  for (const auto& f : findings) {
    ASSERT_TRUE(db().insert_redaction(f.redaction_id + "x", "d2", f.page, f.start_offset, f.end_offset,
                                      f.original_text, f.replacement, f.category, f.detection_layer, f.confidence)
                    .ok());
    ASSERT_TRUE(db().insert_entity(f.entity_id + "x", "d2", f.original_text, f.normalized_text, f.category, f.page,
                                   f.start_offset, f.end_offset, f.confidence, f.detection_layer)
                    .ok());
  }

  auto pages1 = *db().list_pages("d1");
  auto pages2 = *db().list_pages("d2");
  ASSERT_EQ(pages1.size(), 1u);
  ASSERT_EQ(pages2.size(), 1u);
  EXPECT_EQ(pages1[0].page_number, pages2[0].page_number);
  EXPECT_EQ(pages1[0].raw_text, pages2[0].raw_text);
  EXPECT_EQ(pages1[0].cleaned_text, pages2[0].cleaned_text);
  auto r1 = *db().list_redactions("d1");
  auto r2 = *db().list_redactions("d2");
  ASSERT_EQ(r1.size(), 2u);
  ASSERT_EQ(r2.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Dropping the "x" and pointing the copy at d1 leaves the JSON form free to compare every
    // other field.
    r2[i].id.pop_back();
    r2[i].document_id = "d1";
    EXPECT_EQ(redactions_response({r1[i]}), redactions_response({r2[i]}));
  }
  auto e1 = *db().list_entities("d1");
  auto e2 = *db().list_entities("d2");
  ASSERT_EQ(e1.size(), 2u);
  ASSERT_EQ(e2.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    e2[i].id.pop_back();
    e2[i].document_id = "d1";
    // Creation times come from separate writes and may differ, so they are aligned before
    // comparing.
    e2[i].created_at = e1[i].created_at;
    EXPECT_EQ(entities_response({e1[i]}), entities_response({e2[i]}));
  }

  // A second scan of the page replaces the page row; without a cleaned text
  // it stays NULL.
  PageScan again{"d1", 2, "new", std::nullopt, {}};
  // The step pointer is optional.
  ASSERT_TRUE(db().store_page_scan(again).ok());
  pages1 = *db().list_pages("d1");
  EXPECT_EQ(pages1[0].raw_text, "new");
  EXPECT_FALSE(pages1[0].cleaned_text.has_value());
}

TEST_F(FindingTest, PageScanFailureStoresNothingOfThePage) {
  // Pre-existing "taken" makes the second row's redaction collide. dup_entity reuses e9 from the
  // ok finding in the same scan. The "nope" document trips the foreign key at the PageText step,
  // before any finding is written.
  redaction("taken", 0, 0, "Email");
  const ScannedFinding ok{"r9", "e9", 0, 0, 1, "a", "a", "[X]", "Email", "regex", 0.9};
  const ScannedFinding dup_redaction{"taken", "e10", 0, 2, 3, "b", "b", "[X]", "Email", "regex", 0.9};
  const ScannedFinding dup_entity{"r11", "e9", 0, 4, 5, "c", "c", "[X]", "Email", "regex", 0.9};
  const struct {
    PageScan scan;
    PageScanStep step;
    const char* message;
  } rows[] = {
      {{"d1", 5, "p", std::nullopt, {ok, dup_redaction}}, PageScanStep::Redaction,
       "UNIQUE constraint failed: redactions.id"},
      {{"d1", 5, "p", std::nullopt, {ok, dup_entity}}, PageScanStep::Entity, "UNIQUE constraint failed: entities.id"},
      {{"nope", 5, "p", std::nullopt, {ok}}, PageScanStep::PageText, "FOREIGN KEY constraint failed"},
  };
  for (const auto& row : rows) {
    PageScanStep step = PageScanStep::None;
    auto st = db().store_page_scan(row.scan, &step);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), row.message);
    EXPECT_EQ(step, row.step);
    // After each failure the counts are back to the start: the ok finding's rows and the page row
    // were rolled back with the rest.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM redactions"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 0);
  }
  // The connection is usable afterwards, outside any transaction.
  EXPECT_TRUE(db().upsert_page_text("d1", 0, "x").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages"), 1);
}

// A group's rows are the rows of its pages, whatever order they are written
// in: every redaction as found, and every entity with its finding's fields
// and one of the group's entity ids, each used once.
TEST_F(FindingTest, PageGroupsStoreEveryRowOfTheirPages) {
  std::vector<PageScan> group;
  std::multiset<std::string> expected_entities;
  std::set<std::string> entity_ids;
  // Index (n + k) % 5 gives each page every text once, in rotated order. " Ana " normalizes to
  // "Ana", so normalized texts repeat across findings.
  const char* texts[] = {"zed@b.example", " Ana ", "Ana", "10.0.0.1", "Ana"};
  for (int n = 0; n < 4; ++n) {
    PageScan page{"d1", n, "page " + std::to_string(n), "clean " + std::to_string(n), {}};
    for (int k = 0; k < 5; ++k) {
      const std::string original = texts[(n + k) % 5];
      std::string normalized = original == " Ana " ? "Ana" : original;
      // Ids out of order on purpose, redaction and entity ids unrelated.
      const std::string rid = "r" + std::to_string((n * 5 + k) * 7 % 20 + 10);
      const std::string eid = "e" + std::to_string((n * 5 + k) * 3 % 20 + 10);
      page.findings.push_back({rid, eid, n, k * 10, k * 10 + 3, original, normalized, "[X" + rid + "]", "Email",
                               "regex", 0.5 + k / 10.0});
      // Key made of original, normalized, page and start. Together with the id set, it checks
      // entity contents without fixing which id goes with which entity.
      expected_entities.insert(original + "|" + normalized + "|" + std::to_string(n) + "|" + std::to_string(k * 10));
      entity_ids.insert(eid);
    }
    group.push_back(std::move(page));
  }
  PageGroupOutcome outcome;
  // Without restart, nothing beyond the group is removed, and stored counts the four committed
  // pages.
  ASSERT_TRUE(db().store_page_scans("d1", group, false, &outcome).ok());
  EXPECT_EQ(outcome.stored, 4u);

  auto pages = *db().list_pages("d1");
  ASSERT_EQ(pages.size(), 4u);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(pages[n].cleaned_text, "clean " + std::to_string(n));
  auto redactions = by_id();
  ASSERT_EQ(redactions.size(), 20u);
  for (const auto& page : group) {
    for (const auto& f : page.findings) {
      const Redaction& r = redactions.at(f.redaction_id);
      EXPECT_EQ(r.page, f.page);
      EXPECT_EQ(r.start_offset, f.start_offset);
      EXPECT_EQ(r.original_text, f.original_text);
      EXPECT_EQ(r.replacement, f.replacement);
      EXPECT_EQ(r.confidence, f.confidence);
    }
  }
  auto entities = *db().list_entities("d1");
  ASSERT_EQ(entities.size(), 20u);
  std::multiset<std::string> stored;
  std::set<std::string> stored_ids;
  for (const auto& e : entities) {
    stored.insert(e.original_text + "|" + e.normalized_text + "|" + std::to_string(e.page) + "|" +
                  std::to_string(e.start_offset));
    stored_ids.insert(e.id);
    EXPECT_EQ(e.end_offset, e.start_offset + 3);
    // Start k * 10 divided by 100 gives back the k / 10 used when the confidence was built.
    EXPECT_EQ(e.confidence, 0.5 + e.start_offset / 100.0);
  }
  EXPECT_EQ(stored, expected_entities);
  EXPECT_EQ(stored_ids, entity_ids);
}

// A group stores its pages in order up to the first that fails: that page
// leaves nothing, the ones before it are committed, later ones are not
// tried. The removal of an unfinished scan's rows happens only for a
// "processing" document and goes back with a failing first page.
TEST_F(FindingTest, PageGroupsStopAtTheFirstFailingPage) {
  // One finding per page. The entity id defaults to "e" plus the page number, so passing "e1" to
  // page 0 makes it clash with page 1.
  auto page = [](std::int32_t n, std::string redaction_id, std::string entity_id = "") {
    if (entity_id.empty()) entity_id = "e" + std::to_string(n);
    return PageScan{"d1", n, "text " + std::to_string(n), std::nullopt,
                    {{std::move(redaction_id), std::move(entity_id), n, 0, 4, "text", "text", "[X]", "Email",
                      "regex", 0.9}}};
  };
  // Before each case, d1 holds page 9 and redaction "taken", and d2 holds redaction "of-d2" and
  // entity "e-taken". In the first case, page 1 hits "taken": page 0 stays, giving 2 pages (9 and
  // 0) and 2 redactions ("taken" and r0). With restart on a "processing" document, page 9 and
  // "taken" go, even for an empty group.
  const struct {
    std::vector<PageScan> group;
    bool restart;
    const char* status;  // of d1 before the group
    std::size_t stored;
    PageScanStep step;
    long long pages, redactions;  // of d1 afterwards
  } cases[] = {
      {{page(0, "r0"), page(1, "taken"), page(2, "r2")}, false, "processing", 1, PageScanStep::Redaction, 2, 2},
      {{page(0, "r0"), page(1, "r1"), page(2, "r2")}, false, "processing", 3, PageScanStep::None, 4, 4},
      {{page(0, "r0"), page(1, "r1"), page(2, "r2", "e-taken"), page(3, "r3")}, false, "processing", 2,
       PageScanStep::Entity, 3, 3},
      {{page(0, "r0", "e1"), page(1, "r1")}, false, "processing", 1, PageScanStep::Entity, 2, 2},
      // The unfinished scan's rows go, and the group's stay.
      {{page(0, "r0"), page(1, "r1")}, true, "processing", 2, PageScanStep::None, 2, 2},
      // A failing first page keeps them.
      {{page(0, "of-d2"), page(1, "r1")}, true, "processing", 0, PageScanStep::Redaction, 1, 1},
      // A document scanned to its end keeps them.
      {{page(0, "r0"), page(1, "r1")}, true, "review", 2, PageScanStep::None, 3, 3},
      {{}, true, "processing", 0, PageScanStep::None, 0, 0},
      {{}, true, "review", 0, PageScanStep::None, 1, 1},
  };
  for (const auto& c : cases) {
    // The case's index, from pointer difference, labels any failure.
    SCOPED_TRACE(std::to_string(&c - cases));
    // Cases share one fixture, so the tables are emptied and the conflicting rows planted again
    // each time, along with d1's status.
    plant("DELETE FROM redactions; DELETE FROM document_pages; DELETE FROM entities;"
          "INSERT INTO redactions (id, document_id, page, start_offset, end_offset, original_text, replacement, "
          "category, detection_layer, confidence, status) VALUES ('taken', 'd1', 9, 0, 3, 'abc', '[X]', 'Email', "
          "'regex', 0.9, 'pending');"
          "INSERT INTO redactions (id, document_id, page, start_offset, end_offset, original_text, replacement, "
          "category, detection_layer, confidence, status) VALUES ('of-d2', 'd2', 0, 0, 3, 'abc', '[X]', 'Email', "
          "'regex', 0.9, 'pending');"
          "INSERT INTO document_pages (document_id, page_number, raw_text, created_at) VALUES ('d1', 9, 'old', 'now');"
          "INSERT INTO entities (id, document_id, original_text, normalized_text, category, page, start_offset, "
          "end_offset, confidence, detection_layer, created_at) VALUES ('e-taken', 'd2', 'abc', 'abc', 'Email', 0, 0, "
          "3, 0.9, 'regex', 'now');"
          "UPDATE documents SET status = '" + std::string(c.status) + "' WHERE id = 'd1'");
    PageGroupOutcome outcome;
    auto st = db().store_page_scans("d1", c.group, c.restart, &outcome);
    // The call succeeds exactly when no step failed.
    EXPECT_EQ(st.ok(), c.step == PageScanStep::None) << (st.ok() ? "" : st.error());
    EXPECT_EQ(outcome.stored, c.stored);
    EXPECT_EQ(outcome.failed_step, c.step);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages WHERE document_id = 'd1'"), c.pages);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM redactions WHERE document_id = 'd1'"), c.redactions);
  }
  // The connection is left outside any transaction.
  EXPECT_TRUE(db().upsert_page_text("d2", 0, "x").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages WHERE document_id = 'd2'"), 1);
}

// A stop request ends a group being written: nothing of it stays (nor goes:
// an unfinished scan's rows are kept), alone or in a group, and the
// connection takes the next write.
TEST_F(FindingTest, AStoppedGroupLeavesNothing) {
  // The stop is requested before any call, so every group below sees it from the start.
  std::stop_source stop;
  stop.request_stop();
  auto page = [](std::int32_t n, int findings) {
    PageScan p{"d1", n, "text " + std::to_string(n), std::nullopt, {}};
    for (int k = 0; k < findings; ++k) {
      const std::string id = std::to_string(n) + "-" + std::to_string(k);
      p.findings.push_back({"r" + id, "e" + id, n, k, k + 1, "t", "t", "[X]", "Email", "regex", 0.9});
    }
    return p;
  };
  // An old page 9 and the "processing" status would make a restart removal visible if a stopped
  // group let it through.
  plant("INSERT INTO document_pages (document_id, page_number, raw_text, created_at) VALUES ('d1', 9, 'old', 'now');"
        "UPDATE documents SET status = 'processing' WHERE id = 'd1'");
  // Group sizes range from 1 finding to 603, so the stop is checked on small and large writes.
  const std::vector<std::vector<PageScan>> groups = {{page(0, 3), page(1, 600)}, {page(0, 600)}, {page(0, 1)}};
  for (const auto& group : groups) {
    PageGroupOutcome outcome;
    auto st = db().store_page_scans("d1", group, true, &outcome, stop.get_token());
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.stored, 0u);
    // Only the planted page remains: no new page was kept and the restart removal was undone.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages WHERE document_id = 'd1'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM redactions WHERE document_id = 'd1'"), 0);
  }
  // The same group without a token succeeds. Restart removes page 9, leaving pages 0 and 1, and 3
  // + 600 entities.
  EXPECT_TRUE(db().store_page_scans("d1", groups[0], true).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages WHERE document_id = 'd1'"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities WHERE document_id = 'd1'"), 603);
}

}  // namespace
}  // namespace tarnel
