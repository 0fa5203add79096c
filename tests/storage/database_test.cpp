/*
 * Tests the storage Database on a SQLite file through the StorageTest fixture, which also gives a
 * raw connection raw_ for planting SQL and helpers scalar and text_scalar for reading single
 * values. The tests pin the schema exactly as created and the file's 0600 mode. They also cover
 * how opening fails, foreign key refusals, deletion and reset each as one transaction, the errors
 * for rows that cannot be converted, and many threads writing at once without failure.
 */
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace tarnel {
namespace {

using testing::StorageTest;

// Lists every schema object the engine did not make itself, as "type name table", in sqlite_master
// rowid order, which is the order the statements created them.
std::vector<std::string> master_entries(sqlite3* raw) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw,
                     "SELECT type || ' ' || name || ' ' || tbl_name FROM sqlite_master "
                     "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  return out;
}

TEST_F(StorageTest, OpenCreatesTheSchemaInOrderAndAPrivateFile) {
  plant("SELECT 1");
  // Tables and indexes must appear in exactly this order; the entities indexes come right after
  // their table and before document_pages.
  EXPECT_EQ(master_entries(raw_), (std::vector<std::string>{
                                      "table documents documents",
                                      "table redactions redactions",
                                      "table entities entities",
                                      "index idx_entities_normalized entities",
                                      "index idx_entities_category entities",
                                      "index idx_entities_document entities",
                                      "table document_pages document_pages",
                                      "table audit_log audit_log",
                                  }));
  // Declared types and constraints as written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name='pii_count' AND "
                   "type='INTEGER' AND dflt_value='0' AND \"notnull\"=0"),
            1);
  // Deleting a document that still has pages is not cascaded; with foreign keys on, the delete is
  // refused, as a later test shows.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_foreign_key_list('document_pages') WHERE \"table\"='documents' "
                   "AND \"from\"='document_id' AND \"to\"='id' AND on_delete='NO ACTION'"),
            1);
  // Exactly one unique index exists on document_pages; the next test shows it covers document_id
  // then page_number.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_index_list('document_pages') WHERE \"unique\"=1"), 1);
  // Column counts catch a column added to or dropped from either table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('redactions')"), 12);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('entities')"), 11);

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the owner's read and write bits are set; group and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The engine gives its journal the database file's mode.
  add_document("d1");
  // A write inside BEGIN IMMEDIATE makes the engine create the rollback journal so its mode can be
  // checked; the ROLLBACK below undoes the update.
  plant("BEGIN IMMEDIATE; UPDATE documents SET status = 'x';");
  ASSERT_EQ(::stat((path_ + "-journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  plant("ROLLBACK");
}

// Every column as declared: name, type, NOT NULL, default, primary-key position.
TEST_F(StorageTest, SchemaDeclaresEveryColumnAndKeyAsTheFileFormatExpects) {
  // Each column renders as "name type notnull default pk", with "-" for no default; pk is the
  // column's position in the primary key, 0 if none.
  auto columns = [&](const std::string& table) {
    return text_scalar("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                       "ifnull(dflt_value, '-') || ' ' || pk, ', ') FROM (SELECT * FROM pragma_table_info('" +
                       table + "') ORDER BY cid)");
  };
  // For example "pii_count INTEGER 0 0 0" is nullable, defaults to 0 and is no key, while "id TEXT
  // 0 - 1" is the key with NOT NULL not declared.
  EXPECT_EQ(columns("documents"),
            "id TEXT 0 - 1, filename TEXT 1 - 0, file_type TEXT 1 - 0, file_hash TEXT 1 - 0, "
            "page_count INTEGER 0 - 0, original_path TEXT 1 - 0, clean_path TEXT 0 - 0, status TEXT 1 - 0, "
            "pii_count INTEGER 0 0 0, created_at TEXT 1 - 0, completed_at TEXT 0 - 0");
  EXPECT_EQ(columns("redactions"),
            "id TEXT 0 - 1, document_id TEXT 0 - 0, page INTEGER 1 - 0, start_offset INTEGER 1 - 0, "
            "end_offset INTEGER 1 - 0, original_text TEXT 1 - 0, replacement TEXT 1 - 0, category TEXT 1 - 0, "
            "detection_layer TEXT 1 - 0, confidence REAL 1 - 0, status TEXT 1 - 0, reviewed_at TEXT 0 - 0");
  EXPECT_EQ(columns("entities"),
            "id TEXT 0 - 1, document_id TEXT 0 - 0, original_text TEXT 1 - 0, normalized_text TEXT 1 - 0, "
            "category TEXT 1 - 0, page INTEGER 1 - 0, start_offset INTEGER 1 - 0, end_offset INTEGER 1 - 0, "
            "confidence REAL 1 - 0, detection_layer TEXT 1 - 0, created_at TEXT 1 - 0");
  EXPECT_EQ(columns("document_pages"),
            "id INTEGER 0 - 1, document_id TEXT 0 - 0, page_number INTEGER 1 - 0, raw_text TEXT 1 - 0, "
            "cleaned_text TEXT 0 - 0, created_at TEXT 1 - 0");
  EXPECT_EQ(columns("audit_log"),
            "id INTEGER 0 - 1, document_id TEXT 0 - 0, action TEXT 1 - 0, details TEXT 0 - 0, created_at TEXT 1 - 0");

  // document_id of the three child tables references documents(id) with no
  // action; audit_log references nothing.
  for (const char* table : {"redactions", "entities", "document_pages"}) {
    EXPECT_EQ(text_scalar(std::string("SELECT group_concat(\"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || "
                                      "on_delete || ' ' || on_update) FROM pragma_foreign_key_list('") +
                          table + "')"),
              "document_id>documents.id NO ACTION NO ACTION")
        << table;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_foreign_key_list('audit_log')"), 0);

  // Joins the unique index to its columns in index order, so the order document_id then
  // page_number is checked too.
  EXPECT_EQ(text_scalar("SELECT group_concat(name, ',') FROM (SELECT i.name FROM pragma_index_list('document_pages') "
                        "AS l, pragma_index_info(l.name) AS i WHERE l.\"unique\" = 1 ORDER BY i.seqno)"),
            "document_id,page_number");
  // Each entities index covers exactly one column.
  for (const auto& [index, column] : {std::pair{"idx_entities_normalized", "normalized_text"},
                                      std::pair{"idx_entities_category", "category"},
                                      std::pair{"idx_entities_document", "document_id"}}) {
    EXPECT_EQ(text_scalar(std::string("SELECT group_concat(name) FROM pragma_index_info('") + index + "')"), column);
  }
  // AUTOINCREMENT keeps its counters in sqlite_sequence; nothing else is there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
  // sqlite_sequence exists only once some table uses AUTOINCREMENT, so its presence shows that at
  // least one table does.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"), 1);
}

// The schema batch stops at its first failing statement: the error comes
// back, no Database is made, and the statements before it stay applied.
TEST_F(StorageTest, SchemaFailureKeepsTheStatementsBeforeIt) {
  // The file already holds a view named entities with the columns the entities indexes name, so
  // the schema's first index on entities fails with the engine's message.
  const auto odd = (dir_ / "view.db").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(odd.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE VIEW entities AS SELECT 1 AS normalized_text, 2 AS category, 3 AS document_id",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto opened = open_database(odd);
  ASSERT_FALSE(opened.ok());
  // The message is the engine's own text, passed through unchanged.
  EXPECT_EQ(opened.error(), "views may not be indexed");
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                               "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid)", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // documents and redactions, created before the failing index, remain, and nothing after it was
  // made.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "entities,documents,redactions");
  sqlite3_finalize(s);
  sqlite3_close(raw);
}

TEST_F(StorageTest, ReopeningKeepsRowsAndForeignTablesStayUnaltered) {
  add_document("d1");
  // Resetting db_ releases the fixture's Database before the same path is opened again.
  db_.reset();
  auto again = open_database(path_);
  ASSERT_TRUE(again.ok()) << again.error();
  auto found = again->find_document("d1");
  ASSERT_TRUE(found.ok() && found->has_value());

  // A database whose documents table has other columns is left as it is.
  const auto other = (dir_ / "other.db").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE documents (id TEXT PRIMARY KEY, note TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Opening succeeds and the column count of 2 below shows that nothing was added to the existing
  // table.
  auto odd = open_database(other);
  ASSERT_TRUE(odd.ok()) << odd.error();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM pragma_table_info('documents')", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 2);
  sqlite3_finalize(s);
  sqlite3_close(raw);
  // Its queries then fail with the engine's error.
  EXPECT_EQ(odd->find_document("x").error(), "no such column: filename");
}

TEST_F(StorageTest, OpenFailuresReturnTheCause) {
  // A path whose directory does not exist fails with the engine's open error instead of the
  // directory being created.
  EXPECT_EQ(open_database((dir_ / "missing" / "tarnel.db").string()).error(), "unable to open database file");
  // A name with an embedded NUL and one with a stray 0xff byte are both refused; only the failure
  // is checked, not its text.
  EXPECT_FALSE(open_database(std::string("bad\0name", 8)).ok());
  EXPECT_FALSE(open_database("bad\xff.db").ok());
  const auto junk = (dir_ / "junk.db").string();
  FILE* f = std::fopen(junk.c_str(), "wb");
  // The file has content but no database header, so opening reports it instead of treating it as a
  // new empty database.
  std::fputs("this is not a database file, but long enough to have a header of one....................", f);
  std::fclose(f);
  EXPECT_EQ(open_database(junk).error(), "file is not a database");
}

TEST_F(StorageTest, ForeignKeysRefuseRowsOfUnknownDocuments) {
  const std::string fk = "FOREIGN KEY constraint failed";
  // Each child-table insert with an unknown document id fails with the engine's foreign key
  // message, which shows the Database connection enforces foreign keys.
  EXPECT_EQ(db().upsert_page_text("nope", 0, "text").error(), fk);
  EXPECT_EQ(db().insert_redaction("r1", "nope", 0, 0, 1, "a", "[X]", "Email", "regex", 0.95).error(), fk);
  EXPECT_EQ(db().insert_entity("e1", "nope", "a", "a", "Email", 0, 0, 1, 0.95, "regex").error(), fk);
  // Audit entries need no document.
  EXPECT_TRUE(db().insert_audit_entry(std::string_view("nope"), "upload", std::nullopt).ok());
  EXPECT_TRUE(db().insert_audit_entry(std::nullopt, "upload", std::string_view("Uploaded x")).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log WHERE document_id IS NULL AND details = 'Uploaded x'"), 1);

  // A document with children cannot go before them (the same connection's
  // enforcement, seen through a raw DELETE planted as a child of the batch).
  add_document("d1");
  ASSERT_TRUE(db().upsert_page_text("d1", 0, "text").ok());
  // foreign_keys is a per-connection setting in SQLite, so raw_ switches it on before its delete
  // is tried.
  plant("PRAGMA foreign_keys=ON");
  char* err = nullptr;
  // The page row for d1 blocks the delete, because the key's action is NO ACTION and not CASCADE.
  EXPECT_NE(sqlite3_exec(raw_, "DELETE FROM documents WHERE id='d1'", nullptr, nullptr, &err), SQLITE_OK);
  EXPECT_STREQ(err, fk.c_str());
  sqlite3_free(err);
}

TEST_F(StorageTest, ClearAllTablesEmptiesEverythingAndKeepsCounters) {
  // Clearing tables that are already empty succeeds.
  EXPECT_TRUE(db().clear_all_tables().ok());
  add_document("d1");
  ASSERT_TRUE(db().upsert_page_text("d1", 0, "p0").ok());
  ASSERT_TRUE(db().upsert_page_text("d1", 1, "p1").ok());
  ASSERT_TRUE(db().insert_redaction("r1", "d1", 0, 0, 1, "a", "[X]", "Email", "regex", 0.95).ok());
  ASSERT_TRUE(db().insert_entity("e1", "d1", "a", "a", "Email", 0, 0, 1, 0.95, "regex").ok());
  ASSERT_TRUE(db().insert_audit_entry(std::string_view("d1"), "upload", std::nullopt).ok());
  ASSERT_TRUE(db().clear_all_tables().ok());
  for (const char* table : {"documents", "redactions", "entities", "document_pages", "audit_log"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  add_document("d2");
  ASSERT_TRUE(db().upsert_page_text("d2", 0, "again").ok());
  ASSERT_TRUE(db().insert_audit_entry(std::string_view("d2"), "upload", std::nullopt).ok());
  // Two page rows and one audit row existed before the reset, so the next ids are 3 and 2:
  // clearing removes rows but keeps the id counters.
  EXPECT_EQ(scalar("SELECT id FROM document_pages"), 3);
  EXPECT_EQ(scalar("SELECT id FROM audit_log"), 2);
}

// A document's deletion and the reset are each one transaction: whichever
// table refuses (a planted trigger refuses one table at a time), no row is
// gone.
TEST_F(StorageTest, ARefusedDeletionOrResetKeepsEveryRow) {
  // Each row names the table whose trigger refuses deletes and the counts expected afterwards;
  // every count is 1 because nothing may be removed.
  const struct {
    const char* refused;
    long long entities, pages, redactions, documents;
  } rows[] = {
      {"entities", 1, 1, 1, 1},
      {"document_pages", 1, 1, 1, 1},
      {"redactions", 1, 1, 1, 1},
      {"documents", 1, 1, 1, 1},
  };
  for (const auto& row : rows) {
    const std::string id = std::string("d-") + row.refused;
    add_document(id);
    ASSERT_TRUE(db().upsert_page_text(id, 0, "text").ok());
    ASSERT_TRUE(db().insert_redaction(id + "-r", id, 0, 0, 1, "t", "[X]", "Email", "regex", 0.9).ok());
    ASSERT_TRUE(db().insert_entity(id + "-e", id, "t", "t", "Email", 0, 0, 1, 0.9, "regex").ok());
    // RAISE(ABORT) in a BEFORE DELETE trigger fails the statement with the given message, which
    // delete_document_rows returns unchanged.
    plant(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") + row.refused +
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto st = db().delete_document_rows(id);
    ASSERT_FALSE(st.ok()) << row.refused;
    EXPECT_EQ(st.error(), "refused");
    // Counts are filtered by document, so rows left by earlier rounds do not matter.
    const std::string where = " WHERE document_id = '" + id + "'";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities" + where), row.entities) << row.refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages" + where), row.pages) << row.refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM redactions" + where), row.redactions) << row.refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents WHERE id = '" + id + "'"), row.documents) << row.refused;
    // Dropping the trigger each round lets the next round reuse the name refuse on another table.
    plant("DROP TRIGGER refuse");
  }

  // The reset likewise, whether the first or the last table refuses.
  ASSERT_TRUE(db().insert_audit_entry(std::nullopt, "upload", std::nullopt).ok());
  // Each document from the first loop kept one entity, page and redaction, so every child table
  // holds as many rows as documents does.
  const long long documents = scalar("SELECT COUNT(*) FROM documents");
  // Each of the three refusals must fail the whole reset with no table emptied, so deletes done
  // earlier in the reset are rolled back.
  for (const char* refused : {"entities", "documents", "audit_log"}) {
    plant(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") + refused +
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto st = db().clear_all_tables();
    ASSERT_FALSE(st.ok()) << refused;
    EXPECT_EQ(st.error(), "refused");
    for (const char* table : {"entities", "document_pages", "redactions"}) {
      EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), documents) << refused << " " << table;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), documents) << refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log"), 1) << refused;
    plant("DROP TRIGGER refuse");
  }
  // And the connection is left out of any transaction: a reset then works.
  ASSERT_TRUE(db().clear_all_tables().ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), 0);
}

// Rows the layer never writes, planted by a second connection: the read fails
// as a whole and the message names the column.
TEST_F(StorageTest, RowsThatDoNotConvertFailNamingTheColumn) {
  add_document("d1");
  ASSERT_TRUE(db().upsert_page_text("d1", 0, "text").ok());
  ASSERT_TRUE(db().insert_redaction("r1", "d1", 0, 0, 1, "a", "[X]", "Email", "regex", 0.95).ok());
  ASSERT_TRUE(db().insert_entity("e1", "d1", "a", "a", "Email", 0, 0, 1, 0.95, "regex").ok());
  struct Row {
    const char* plant;
    const char* undo;
    std::function<std::string(Database&)> read;
    const char* message;
  };
  // Turns a result into its error text, or "(no failure)" so that an unexpected success shows up
  // as a mismatch.
  auto failure = [](const auto& result) { return result.ok() ? std::string("(no failure)") : result.error(); };
  auto doc_error = [&](Database& d) { return failure(d.find_document("d1")); };
  // Each row plants a bad value through raw_, reads it back through one Database method, then
  // restores it so the next row starts from good data; the message gives the column's position in
  // that query's result and its name. 2147483648 is one past the 32-bit signed maximum and
  // -2147483649 one below its minimum, so pii_count and page are read as 32-bit integers.
  const Row rows[] = {
      {"UPDATE documents SET page_count = NULL", "UPDATE documents SET page_count = 0", doc_error,
       "Invalid column type Null at index: 4, name: page_count"},
      {"UPDATE documents SET pii_count = 2147483648", "UPDATE documents SET pii_count = 0",
       [&](Database& d) { return failure(d.list_documents(0, 50)); },
       "Integer 2147483648 out of range at index: 8, name: pii_count"},
      {"UPDATE documents SET filename = X'41'", "UPDATE documents SET filename = 'a.pdf'",
       doc_error, "Invalid column type Blob at index: 1, name: filename"},
      {"UPDATE documents SET clean_path = X'00'", "UPDATE documents SET clean_path = NULL",
       [&](Database& d) { return failure(d.search_documents("")); },
       "Invalid column type Blob at index: 6, name: clean_path"},
      {"UPDATE document_pages SET page_number = 'one'", "UPDATE document_pages SET page_number = 0",
       [&](Database& d) { return failure(d.list_pages("d1")); },
       "Invalid column type Text at index: 1, name: page_number"},
      {"UPDATE redactions SET confidence = 'high'", "UPDATE redactions SET confidence = 0.95",
       [&](Database& d) { return failure(d.list_redactions("d1")); },
       "Invalid column type Text at index: 9, name: confidence"},
      {"UPDATE redactions SET page = -2147483649", "UPDATE redactions SET page = 0",
       [&](Database& d) { return failure(d.list_redactions("d1")); },
       "Integer -2147483649 out of range at index: 2, name: page"},
      {"UPDATE entities SET original_text = X'00'", "UPDATE entities SET original_text = 'a'",
       [&](Database& d) { return failure(d.list_entities("d1")); },
       "Invalid column type Blob at index: 2, name: original_text"},
      {"UPDATE entities SET normalized_text = X'00'", "UPDATE entities SET normalized_text = 'a'",
       [&](Database& d) { return failure(d.summarize_entities()); },
       "Invalid column type Blob at index: 0, name: normalized_text"},
  };
  for (const auto& row : rows) {
    plant(row.plant);
    EXPECT_EQ(row.read(db()), row.message) << row.plant;
    plant(row.undo);
  }
  // A confidence stored as an integer still reads, as a double.
  plant("UPDATE redactions SET confidence = 1");
  auto list = db().list_redactions("d1");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ((*list)[0].confidence, 1.0);
}

TEST_F(StorageTest, ConcurrentWritersAreSerialised) {
  // Eight threads each run ten full write-and-read sequences on the shared Database, and any
  // failed call counts once for its sequence.
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::string id = "doc-" + std::to_string(t) + "-" + std::to_string(i);
        // The && chain stops at the first failed call, and each document's child rows follow its
        // own insert so their foreign keys hold.
        bool ok = db().insert_document(id, id + ".pdf", "pdf", "h", 1, "/p").ok() &&
                  db().upsert_page_text(id, 0, "page").ok() &&
                  db().insert_redaction(id + "-r", id, 0, 0, 4, "page", "[X]", "Email", "regex", 0.95).ok() &&
                  db().insert_entity(id + "-e", id, "page", "page", "Email", 0, 0, 4, 0.95, "regex").ok() &&
                  db().list_redactions(id).ok() && db().list_documents(0, 5).ok();
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  // No sequence may fail while other threads write at the same time.
  EXPECT_EQ(failures.load(), 0);
  const long long total = THREADS * PER_THREAD;
  // Every thread's rows arrived: 8 times 10 gives 80 rows in each table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), total);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_pages"), total);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM redactions"), total);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), total);
}

}  // namespace
}  // namespace tarnel
