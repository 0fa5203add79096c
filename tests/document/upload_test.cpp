/*
 * Tests the upload step: upload_file_type picks pdf or docx from a path, and store_upload copies
 * an accepted file to documents/<id>.enc under the data directory, adds a documents row and an
 * audit entry, and returns the id. The StoreUpload fixture gives each test a scratch data
 * directory and a database from open_database. It reads tables back through a separate sqlite
 * connection and counts stored copies on disk. Most tests check after every call that a refusal
 * left no copy and no row. Local helpers build DOCX archives with ZipWriter and PDFs whose page
 * trees hit the limits declared in upload_check.hpp.
 */
#include "document/upload.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "document/upload_check.hpp"
#include "platform/zip/zip_writer.hpp"
#include "test_support.hpp"
#include "tests/pdf_objects.hpp"

namespace fs = std::filesystem;

namespace tarnel {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::page_chain_pdf;
using testing::pdf_of;
using testing::write_file;

// Default forms give one page with a stream reference and direct resources.
std::string small_pdf(const std::string& text = "x") {
  auto bytes = testing::make_pdf({testing::FixturePage{text}});
  return std::string(bytes.begin(), bytes.end());
}

// A ZIP of the given entries (name, content), deflated.
std::string zip_of(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Entries are deflated with mode 0644. Only create and finish are checked; the results of
  // start_entry and write are discarded. The archive's bytes are returned so callers can corrupt
  // them.
  auto zip = ZipWriter::create(path);
  EXPECT_TRUE(zip) << zip.error();
  for (const auto& [name, content] : entries) {
    (void)zip->start_entry(name, ZipMethod::Deflate, 0, 0644);
    (void)zip->write(content);
  }
  EXPECT_TRUE(zip->finish());
  return read_file(path);
}

const char* const kDocumentXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Hi</w:t>"
    "</w:r></w:p></w:body></w:document>";

// A reference to object n, generation 0. The fixtures below assume the n-th string given to pdf_of
// becomes object n.
std::string ref(std::size_t n) { return std::to_string(n) + " 0 R"; }

const char* const kPage = "<< /Type /Page /MediaBox [0 0 612 792] >>";

// One /Pages node whose kids are `count` references to one page.
std::string one_page_named_pdf(std::size_t count) {
  std::string kids;
  kids.reserve(count * 6);
  // Each kid is the six characters " 3 0 R", hence the reserve. All of them point at object 3, the
  // single kPage.
  for (std::size_t i = 0; i < count; ++i) kids += " 3 0 R";
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Count " + std::to_string(count) + " /Kids [" + kids + "] >>", kPage});
}

// One /Pages node of `count` pages, each its own dictionary.
std::string many_pages_pdf(std::size_t count) {
  std::string kids;
  kids.reserve(count * 48);
  // Kids are direct page dictionaries, so this tree has count + 1 nodes but only three objects. 48
  // bytes per kid covers the space plus kPage.
  for (std::size_t i = 0; i < count; ++i) kids += std::string(" ") + kPage;
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Count " + std::to_string(count) + " /Kids [" + kids + "] >>"});
}

// Ten /Pages nodes of ten pages each under the root: a tree as writers make.
std::string balanced_pdf() {
  // Slot 1 (object 2) is a placeholder for the root /Pages node, filled once its kids are known.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string root_kids;
  for (int i = 0; i < 10; ++i) {
    // The node's object number is taken before its slot is added. In the first pass, objects has 2
    // entries, so the node is object 3 and its pages are objects 4 to 13; the next node is 14.
    const std::size_t node = objects.size() + 1;
    root_kids += " " + ref(node);
    objects.emplace_back();
    std::string kids;
    for (int j = 0; j < 10; ++j) {
      objects.push_back(kPage);
      kids += " " + ref(objects.size());
    }
    objects[node - 1] = "<< /Type /Pages /Count 10 /Parent 2 0 R /Kids [" + kids + "] >>";
  }
  // Root Count 100 is ten nodes of ten pages each, over 112 objects in all.
  objects[1] = "<< /Type /Pages /Count 100 /Kids [" + root_kids + "] >>";
  return pdf_of(objects);
}

std::string sha256sum(const fs::path& path) {
  auto run = testing::run_tool("sha256sum " + testing::quoted(path));
  // The output begins with the 64 hex digits of the digest, followed by the path.
  return run.out.substr(0, 64);
}

TEST(UploadFileType, ByExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> type;
  } cases[] = {
      {"Report.PDF", "pdf"},
      {"Notes.DocX", "docx"},
      {"a.tar.pdf", "pdf"},
      {"..pdf", "pdf"},
      {"C:\\in\\x.pdf", "pdf"},
      {"C:\\in\\report.pdf\\", "pdf"},
      {"/home/u/in/x.docx", "docx"},
      {"dir\\sub/mixed.pdf", "pdf"},
      {"./x.pdf", "pdf"},
      {"x.pdf/.", "pdf"},
      {"x.pdf//", "pdf"},
      {"scan.pdf.bak", std::nullopt},
      {"letter.doc", std::nullopt},
      {"a/..", std::nullopt},
      {"x.pdf/..", std::nullopt},
      {".pdf", std::nullopt},
      {"dir/.pdf", std::nullopt},
      {"noext", std::nullopt},
      {"pdf", std::nullopt},
      {"a.", std::nullopt},
      {"a.pdf.", std::nullopt},
      {"a.pdfx", std::nullopt},
      {"a.pd", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"upload_report.pdf", "pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_file_type(c.path), c.type) << c.path;
}

class StoreUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = dir_ / "app";
    fs::create_directories(data_dir_);
    auto db = open_database((data_dir_ / "tarnel.db").string());
    ASSERT_TRUE(db) << db.error();
    // The Database is placed in the optional only after open_database succeeds; a failure stops
    // the test at the ASSERT.
    db_.emplace(std::move(db).value());
  }

  // Runs one statement on a second connection of the same file.
  std::string sql(const std::string& statement) {
    // Each call opens and closes its own connection. Columns are joined by "|", each row ends with
    // "\n", and NULL prints as "NULL", so count(*) over an empty table gives "0\n". Errors are not
    // reported: a failing statement returns only rows produced before it failed.
    sqlite3* h = nullptr;
    sqlite3_open((data_dir_ / "tarnel.db").c_str(), &h);
    std::string out;
    sqlite3_exec(
        h, statement.c_str(),
        [](void* o, int n, char** vals, char**) {
          auto* s = static_cast<std::string*>(o);
          for (int i = 0; i < n; ++i) *s += (vals[i] ? vals[i] : "NULL") + std::string(i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, nullptr);
    sqlite3_close(h);
    return out;
  }

  std::size_t stored_copies() {
    // No documents directory counts as no copies, which tests rely on after refusals.
    if (!fs::exists(data_dir_ / "documents")) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(data_dir_ / "documents"), {}));
  }

  ScratchDir dir_;
  fs::path data_dir_;
  std::optional<Database> db_;
};

TEST_F(StoreUpload, StoresCopyRowAndAuditEntry) {
  const fs::path src = dir_ / "Report.PDF";
  const std::string pdf = small_pdf("abc");
  write_file(src, pdf);
  ::chmod(src.c_str(), 0644);
  // The display name and page count, even -3, are stored as given, not taken from the source path
  // or file.
  auto id = store_upload(src, "shown name.pdf", -3, data_dir_, *db_);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 36u);

  // The copy holds the source bytes unchanged, with 0600 on the file and 0700 on documents even
  // though the source is 0644.
  const fs::path copy = data_dir_ / "documents" / (*id + ".enc");
  EXPECT_EQ(read_file(copy), pdf);
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data_dir_ / "documents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto doc = db_->find_document(*id);
  ASSERT_TRUE(doc && doc->has_value());
  const Document& d = **doc;
  EXPECT_EQ(d.filename, "shown name.pdf");
  EXPECT_EQ(d.file_type, "pdf");
  EXPECT_EQ(d.file_hash, sha256sum(src));
  EXPECT_EQ(d.page_count, -3);
  EXPECT_EQ(d.original_path, copy.string());
  EXPECT_EQ(d.status, "processing");
  // One audit row links the id, the action "upload" and the display name.
  EXPECT_EQ(sql("SELECT document_id, action, details FROM audit_log"),
            *id + "|upload|Uploaded shown name.pdf\n");
}

TEST_F(StoreUpload, SameFileTwiceIsTwoDocuments) {
  const fs::path src = dir_ / "memo.docx";
  zip_of(src, {{"word/document.xml", kDocumentXml}});
  // Identical files are not merged: each call gets its own id, copy and row, and both rows share
  // the one hash and type.
  auto a = store_upload(src, "memo.docx", 0, data_dir_, *db_);
  auto b = store_upload(src, "memo.docx", 0, data_dir_, *db_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(stored_copies(), 2u);
  EXPECT_EQ(sql("SELECT DISTINCT file_hash, file_type FROM documents"), sha256sum(src) + "|docx\n");
}

TEST_F(StoreUpload, AFileThatDoesNotOpenIsRefusedAndNothingIsStored) {
  const std::string pdf = small_pdf("Secret text");
  write_file(dir_ / "plain.pdf", pdf);
  // AES-256 with a user password, and with an owner password only.
  auto locked = testing::run_tool("qpdf --encrypt user owner 256 -- " + testing::quoted(dir_ / "plain.pdf") + " " +
                                  testing::quoted(dir_ / "locked.pdf"));
  ASSERT_EQ(locked.status, 0) << locked.err;
  auto owner = testing::run_tool("qpdf --encrypt '' owner 256 -- " + testing::quoted(dir_ / "plain.pdf") + " " +
                                 testing::quoted(dir_ / "owner-only.pdf"));
  ASSERT_EQ(owner.status, 0) << owner.err;
  write_file(dir_ / "notes.pdf", "Meeting notes, plain text.\nNothing of a PDF here.\n");
  write_file(dir_ / "empty.pdf", "");
  write_file(dir_ / "cut.pdf", pdf.substr(0, 60));
  // A PDF whose cross-reference offsets are all wrong: the library rebuilds
  // them, as the viewer's does.
  std::string shifted = pdf;
  // The comment line moves every object by its length, so each cross-reference offset in the table
  // now points at the wrong bytes.
  shifted.insert(shifted.find("1 0 obj"), "% padding that moves every object\n");
  write_file(dir_ / "shifted.pdf", shifted);

  // The archive is a valid ZIP but has no word/document.xml.
  zip_of(dir_ / "archive.docx", {{"word/other.xml", kDocumentXml}, {"[Content_Types].xml", "<Types/>"}});
  write_file(dir_ / "empty.docx", "");
  write_file(dir_ / "text.docx", "not a zip at all");
  // A main part whose stored checksum is not its content's.
  std::string bad_crc = zip_of(dir_ / "good.docx", {{"word/document.xml", kDocumentXml}});
  // In the local header, CRC-32 sits 14 bytes after the signature (signature 4, then five 2-byte
  // fields). The central record's copy is at 16, after one more 2-byte field. Changing both keeps
  // the two headers in agreement while neither matches the data.
  const std::size_t local = bad_crc.find("PK\x03\x04");
  ASSERT_NE(local, std::string::npos);
  bad_crc[local + 14] = static_cast<char>(bad_crc[local + 14] ^ 0x5a);
  const std::size_t central = bad_crc.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bad_crc[central + 16] = static_cast<char>(bad_crc[central + 16] ^ 0x5a);
  write_file(dir_ / "crc.docx", bad_crc);
  // Two entries of one name: some readers take the first, others the last.
  zip_of(dir_ / "twice.docx", {{"word/document.xml", kDocumentXml}, {"word/document.xml", kDocumentXml}});
  // Main parts the review could not read: an end tag of another element,
  // not UTF-8, an entity XML does not declare.
  const std::string open_body =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  zip_of(dir_ / "mismatched.docx", {{"word/document.xml", open_body + "<w:p><w:t>Hi</w:p></w:t></w:body></w:document>"}});
  zip_of(dir_ / "latin1.docx", {{"word/document.xml", open_body + "<w:p><w:t>Jos\xe9</w:t></w:p></w:body></w:document>"}});
  zip_of(dir_ / "entity.docx", {{"word/document.xml", open_body + "<w:p><w:t>a&nbsp;b</w:t></w:p></w:body></w:document>"}});
  // Part names are compared ignoring case: these two are one part as well.
  zip_of(dir_ / "cased.docx",
         {{"word/document.xml", kDocumentXml}, {"word/media/a.png", "1"}, {"word/media/A.PNG", "2"}});

  const std::string pdf_refusal = "This file cannot be read as a PDF. It may be damaged.";
  const std::string docx_refusal = "This file cannot be read as a DOCX. It may be damaged.";
  struct Case {
    const char* name;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"locked.pdf", "This PDF is password-protected"},
      {"notes.pdf", pdf_refusal},
      {"empty.pdf", pdf_refusal},
      {"cut.pdf", pdf_refusal},
      {"archive.docx", docx_refusal},
      {"empty.docx", docx_refusal},
      {"text.docx", docx_refusal},
      {"crc.docx", docx_refusal},
      {"twice.docx", docx_refusal},
      {"cased.docx", docx_refusal},
      {"mismatched.docx", docx_refusal},
      {"latin1.docx", docx_refusal},
      {"entity.docx", docx_refusal},
      {"owner-only.pdf", ""},
      {"shifted.pdf", ""},
      {"good.docx", ""},
      {"plain.pdf", ""},
  };
  // Refused cases come first, so the counts of copies, rows and audit rows must equal the accepted
  // cases so far after each call.
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    auto r = store_upload(dir_ / c.name, c.name, 0, data_dir_, *db_);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      accepted += r ? 1 : 0;
    } else {
      // ASSERT stops the test at the first wrongly accepted file, before r.error() would be read
      // from a success.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
    // No copy and no row for a refusal.
    EXPECT_EQ(stored_copies(), accepted) << c.name;
    EXPECT_EQ(sql("SELECT count(*) FROM documents"), std::to_string(accepted) + "\n") << c.name;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM audit_log"), std::to_string(accepted) + "\n");
}

TEST_F(StoreUpload, PageTreesOutOfBoundsAreRefusedBeforeTheLibraryWalksThem) {
  // The library walks a page tree by recursion and copies each page named
  // again: a chain of 50,000 levels overflowed the stack, a million names
  // of one page took gigabytes. Both are refused before it walks them.
  const std::string refusal = "This file cannot be read as a PDF. It may be damaged.";
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"chain-50000.pdf", page_chain_pdf(50000), false},
      {"chain-over.pdf", page_chain_pdf(kMaxPageTreeDepth + 1), false},
      {"chain-bound.pdf", page_chain_pdf(kMaxPageTreeDepth), true},
      {"pages-over.pdf", many_pages_pdf(kMaxPageTreeNodes), false},
      {"named-over.pdf", one_page_named_pdf(kMaxRepeatedPages + 2), false},
      {"named-bound.pdf", one_page_named_pdf(kMaxRepeatedPages + 1), true},
      {"balanced.pdf", balanced_pdf(), true},
      // A node among its own kids, and a node with two parents.
      {"loop.pdf", pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [2 0 R 3 0 R] >>", kPage}),
       false},
      {"two-parents.pdf",
       pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>",
               "<< /Type /Pages /Count 1 /Kids [4 0 R] >>", kPage}),
       false},
  };
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    write_file(dir_ / c.name, c.bytes);
    auto r = store_upload(dir_ / c.name, c.name, 0, data_dir_, *db_);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      accepted += r ? 1 : 0;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), refusal) << c.name;
    }
    EXPECT_EQ(stored_copies(), accepted) << c.name;
    EXPECT_EQ(sql("SELECT count(*) FROM documents"), std::to_string(accepted) + "\n") << c.name;
  }
}

TEST_F(StoreUpload, RefusalsLeaveNothingBehind) {
  write_file(dir_ / "letter.doc", "x");
  write_file(dir_ / ".pdf", "x");
  // A FIFO opened for reading would wait for a writer; the case expects it to be refused as not a
  // regular file.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.pdf");
  struct Case {
    fs::path source;
    const char* message;
  } cases[] = {
      {dir_ / "letter.doc", "Unsupported file type. Please upload a PDF or DOCX."},
      {dir_ / ".pdf", "Unsupported file type. Please upload a PDF or DOCX."},
      {dir_ / "missing.pdf", "Failed to read file: No such file or directory (os error 2)"},
      {dir_ / "pipe.pdf", "Failed to read file: not a regular file"},
      {"/dev/zero.pdf", "Failed to read file: No such file or directory (os error 2)"},
      {dir_ / "folder.pdf", "Failed to read file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto r = store_upload(c.source, "name.pdf", 1, data_dir_, *db_);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.message) << c.source;
  }
  // No documents directory appears: every one of these refusals happens before storage is created.
  EXPECT_FALSE(fs::exists(data_dir_ / "documents"));
  EXPECT_EQ(sql("SELECT count(*) FROM documents"), "0\n");
  EXPECT_EQ(sql("SELECT count(*) FROM audit_log"), "0\n");
}

TEST_F(StoreUpload, DeviceIsRefused) {
  // A device under a .pdf name, reached through a symbolic link.
  fs::create_symlink("/dev/zero", dir_ / "zero.pdf");
  auto r = store_upload(dir_ / "zero.pdf", "zero.pdf", 1, data_dir_, *db_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read file: not a regular file");
}

TEST_F(StoreUpload, StorageFailures) {
  const fs::path src = dir_ / "a.pdf";
  write_file(src, small_pdf());

  // documents exists as a file: the directory cannot be made.
  write_file(data_dir_ / "documents", "");
  auto r = store_upload(src, "a.pdf", 1, data_dir_, *db_);
  ASSERT_FALSE(r);
  // The messages carry the errno text and number: 17 here, 13 below.
  EXPECT_EQ(r.error(), "Failed to create storage dir: File exists (os error 17)");
  fs::remove(data_dir_ / "documents");

  // A read-only documents directory: the copy fails (not as root, who may
  // write anyway).
  if (::geteuid() != 0) {
    fs::create_directories(data_dir_ / "documents");
    fs::permissions(data_dir_ / "documents", fs::perms::owner_read | fs::perms::owner_exec);
    r = store_upload(src, "a.pdf", 1, data_dir_, *db_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to copy file: Permission denied (os error 13)");
    // Permissions are restored so the scratch directory can remove the tree.
    fs::permissions(data_dir_ / "documents", fs::perms::owner_all);
  }
  EXPECT_EQ(sql("SELECT count(*) FROM documents"), "0\n");
}

TEST_F(StoreUpload, MissingParentsAreCreatedPrivate) {
  const fs::path src = dir_ / "a.pdf";
  write_file(src, small_pdf());
  const fs::path deep = dir_ / "new" / "data";
  // Neither dir_/new nor its data child exists yet; both are created during the upload.
  auto r = store_upload(src, "a.pdf", 1, deep, *db_);
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(deep / "documents" / (*r + ".enc")));
}

TEST_F(StoreUpload, RefusedRowRemovesCopyAndMissingAuditIsIgnored) {
  const fs::path src = dir_ / "a.pdf";
  write_file(src, small_pdf());

  // With audit_log gone the upload still succeeds, so a failed audit insert does not fail
  // store_upload.
  sql("DROP TABLE audit_log");
  auto ok = store_upload(src, "a.pdf", 1, data_dir_, *db_);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(sql("SELECT count(*) FROM documents"), "1\n");

  sql("PRAGMA foreign_keys=OFF; DROP TABLE documents");
  auto r = store_upload(src, "a.pdf", 1, data_dir_, *db_);
  ASSERT_FALSE(r);
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(r.error().rfind("Database error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("no such table: documents"), std::string::npos) << r.error();
  EXPECT_EQ(stored_copies(), 1u);  // only the first upload's, which has its row
}

}  // namespace
}  // namespace tarnel
