// One document's road through the commands, on real files: upload, scan,
// review, both exports, history, deletion and reset.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/document_commands.hpp"
#include "platform/base/base64.hpp"
#include "platform/zip/zip_reader.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads a whole file as bytes. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MainRoadTest : public CommandHarness {
 protected:
  // Writes a one-text PDF under root/in and uploads it by path, passing pageCount through as
  // given. Answers "" if the reply is not a string.
  std::string upload_pdf(const std::string& name, const std::string& text, int pages = 0) {
    fs::create_directories(root / "in");
    auto path = root / "in" / name;
    std::ofstream(path, std::ios::binary) << minimal_pdf(text);
    auto id = ok("upload_document", json{{"filePath", path.string()}, {"pageCount", pages}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Uploads the bytes base64-encoded under the given name, which may contain folder parts.
  std::string upload_bytes(const std::string& name, const std::string& bytes) {
    auto id = ok("upload_document_bytes", json{{"filename", name}, {"data", base64_encode(bytes)}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  json doc(const std::string& id) { return ok("get_document", json{{"id", id}}.dump()); }
  // Queries the app's database file directly; each row comes back as text cells.
  std::vector<std::vector<std::string>> sql(const std::string& q) { return sql_rows(data_dir / "tarnel.db", q); }
  // The fixture JPEG as base64, which is the image form the flat export takes for each page.
  std::string jpeg_base64() { return base64_encode(std::string_view(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG)); }
};

TEST_F(MainRoadTest, UploadsByPathAndByBytes) {
  // A negative pageCount of -3 is stored unchanged.
  std::string pdf = upload_pdf("Contract.PDF", "hello", -3);
  auto d = doc(pdf);
  EXPECT_EQ(d["filename"], "Contract.PDF");
  EXPECT_EQ(d["file_type"], "pdf");
  EXPECT_EQ(d["page_count"], -3);
  EXPECT_EQ(d["status"], "processing");
  // pageCount must be an integer. 2.0 is refused with a type error naming both the field and the
  // command.
  EXPECT_EQ(error_of("upload_document", R"({"filePath":"x.pdf","pageCount":2.0})"),
            "invalid args `pageCount` for command `upload_document`: invalid type: floating point `2.0`, expected i32");
  // A NUL in the path: the type check still comes first, and a path it
  // accepts is not read in part.
  EXPECT_EQ(error_of("upload_document", R"({"filePath":"a\u0000b.txt","pageCount":0})"),
            "Unsupported file type. Please upload a PDF or DOCX.");
  // std::string("\0.pdf", 5) keeps the NUL inside the path. The ".pdf" ending passes the type
  // check, and the read then fails with error 22.
  EXPECT_EQ(error_of("upload_document", json{{"filePath", (root / "in" / "Contract.PDF").string() + std::string("\0.pdf", 5)},
                                             {"pageCount", 0}}.dump()),
            "Failed to read file: Invalid argument (os error 22)");

  std::string bytes = minimal_pdf("by bytes");
  // A name with parent-folder parts and both kinds of separator. The stored bytes round-trip
  // unchanged, and the check for root/dir below shows no folder was made from the name.
  std::string id = upload_bytes("../dir\\sub/May.pdf", bytes);
  EXPECT_EQ(doc(id)["filename"], "../dir\\sub/May.pdf");  // recorded as sent
  EXPECT_EQ(base64_decode(ok("get_document_bytes", json{{"id", id}}.dump()).get<std::string>()).value(),
            std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // Files that do not open as what their names say are refused by content
  // as by path, and leave neither a copy nor a row.
  const std::string locked_path = (root / "in" / "locked.pdf").string();
  std::ofstream(root / "in" / "plain.pdf", std::ios::binary) << minimal_pdf("secret");
  // Makes an encrypted copy of a one-page PDF with the qpdf tool, which must be on the PATH.
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- '" + (root / "in" / "plain.pdf").string() + "' '" +
                         locked_path + "'").c_str()),
            0);
  // Counted before the refusals, so the checks after them show no row was added.
  const std::string docs_before = sql("SELECT count(*) FROM documents")[0][0];
  // Empty data decodes to no bytes and fails the PDF content check.
  EXPECT_EQ(error_of("upload_document_bytes", json{{"filename", "empty.pdf"}, {"data", ""}}.dump()),
            "This file cannot be read as a PDF. It may be damaged.");
  EXPECT_EQ(error_of("upload_document_bytes", json{{"filename", "locked.pdf"}, {"data", base64_encode(slurp(locked_path))}}.dump()),
            "This PDF is password-protected");
  EXPECT_EQ(error_of("upload_document", json{{"filePath", locked_path}, {"pageCount", 0}}.dump()),
            "This PDF is password-protected");
  // Plain text bytes under a .docx name fail the DOCX content check.
  EXPECT_EQ(error_of("upload_document_bytes", json{{"filename", "notes.docx"}, {"data", base64_encode(std::string("plain text"))}}.dump()),
            "This file cannot be read as a DOCX. It may be damaged.");
  EXPECT_EQ(sql("SELECT count(*) FROM documents")[0][0], docs_before);
  // documents/ holds exactly one stored copy per row, so none of the refused uploads left a file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir / "documents"), {}), std::stol(docs_before));

  // The extension is checked before the data: ".doc" is refused as a type even with empty data.
  EXPECT_EQ(error_of("upload_document_bytes", R"({"filename":"a.doc","data":""})"),
            "Unsupported file type. Please upload a PDF or DOCX.");
  // "QQ" lacks its padding. The next case has a newline, byte 10, at offset 4, which is refused
  // inside the base64 text.
  EXPECT_EQ(error_of("upload_document_bytes", R"({"filename":"a.pdf","data":"QQ"})"),
            "Failed to decode base64 data: Invalid padding");
  EXPECT_EQ(error_of("upload_document_bytes", "{\"filename\":\"a.pdf\",\"data\":\"QUFB\\nQUFB\"}"),
            "Failed to decode base64 data: Invalid symbol 10, offset 4.");
  // No temporary file is left at the top of the data folder, nor anywhere else.
  for (const auto& e : fs::directory_iterator(data_dir)) {
    // No entry at the top of data_dir has a name starting with "upload_".
    EXPECT_NE(e.path().filename().string().rfind("upload_", 0), 0u) << e.path();
  }
  EXPECT_FALSE(fs::exists(root / "dir"));
  EXPECT_EQ(error_of("get_document", R"({"id":"nope"})"), "Document not found");
}

TEST_F(MainRoadTest, ScanStoresPagesFindingsCleanedTextAndEvents) {
  std::string id = upload_pdf("scan.pdf", "x");
  sink.clear();
  const std::string page0 = "Write to ana.silva@example.com today.";
  // Three pages: one address, an empty page, and two addresses.
  auto n = ok("scan_document_text", json{{"id", id}, {"pages", {page0, "", "Mail bob@example.org or carla@example.net"}}}.dump());
  ASSERT_TRUE(n.is_number_integer());

  auto events = sink.events();
  // One scan-progress event per page, in order, with llmActive false and phase "heuristic" because
  // no model is loaded.
  ASSERT_EQ(events.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(events[p].name, "scan-progress");
    EXPECT_EQ(events[p].payload, R"({"documentId":")" + id + R"(","llmActive":false,"page":)" + std::to_string(p) +
                                     R"(,"phase":"heuristic","totalPages":3})");
  }

  auto reds = ok("get_redactions", json{{"documentId", id}}.dump());
  auto ents = ok("get_document_entities", json{{"documentId", id}}.dump());
  // Each finding makes one redaction and one entity, and each has its own id.
  ASSERT_EQ(reds.size(), n.get<std::size_t>());
  ASSERT_EQ(ents.size(), reds.size());
  ASSERT_GE(reds.size(), 3u);
  for (const auto& r : reds) {
    EXPECT_EQ(r["status"], "pending");
    EXPECT_TRUE(r["reviewed_at"].is_null());
  }
  EXPECT_EQ(reds[0]["original_text"], "ana.silva@example.com");
  EXPECT_EQ(reds[0]["category"], "Email");
  // "Write to " is 9 bytes, so the address starts at offset 9.
  EXPECT_EQ(reds[0]["start_offset"], 9);
  EXPECT_NE(ents[0]["id"], reds[0]["id"]);
  EXPECT_EQ(ents[0]["normalized_text"], "ana.silva@example.com");

  auto d = doc(id);
  EXPECT_EQ(d["status"], "review");
  EXPECT_EQ(d["pii_count"], n);
  EXPECT_EQ(d["page_count"], 3);

  auto pages = ok("get_document_pages", json{{"documentId", id}}.dump());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["raw_text"], page0);
  // Cleaned text replaces each finding with its replacement. The empty page stays empty.
  EXPECT_EQ(pages[0]["cleaned_text"], "Write to [REDACTED EMAIL] today.");
  EXPECT_EQ(pages[1]["cleaned_text"], "");
  EXPECT_EQ(pages[2]["cleaned_text"], "Mail [REDACTED EMAIL] or [REDACTED EMAIL]");
  // Reads the raw page back from text/<id>_<page>.txt.
  EXPECT_EQ(ok("get_document_text", json{{"id", id}, {"page", 0}}.dump()), page0);
  EXPECT_EQ(slurp(data_dir / "text" / (id + "_2.txt")), "Mail bob@example.org or carla@example.net");
  // Three pages are numbered 0 to 2, so there is no file for page 3 and the read fails with error
  // 2.
  EXPECT_EQ(error_of("get_document_text", json{{"id", id}, {"page", 3}}.dump()),
            "Failed to read page text: No such file or directory (os error 2)");
  // An id starting with "..\\" reaches no other file and gets the same read error.
  EXPECT_EQ(error_of("get_document_text", json{{"id", "..\\" + id}, {"page", 0}}.dump()),
            "Failed to read page text: No such file or directory (os error 2)");

  // The scan writes exactly one scan_complete audit row, giving the finding count and the page
  // count.
  auto audit = sql("SELECT details FROM audit_log WHERE action='scan_complete' AND document_id='" + id + "'");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0][0], "Found " + std::to_string(n.get<int>()) + " PII entities across 3 pages");

  auto summary = ok("get_entity_summary");
  ASSERT_FALSE(summary.empty());
  EXPECT_TRUE(summary[0].contains("occurrence_count"));

  // Scanned: a second scan would store a second set of findings.
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {page0}}}.dump()),
            "This document has already been scanned");
  // The refused second scan changed no redactions, pages or count.
  EXPECT_EQ(ok("get_redactions", json{{"documentId", id}}.dump()).size(), reds.size());
  EXPECT_EQ(ok("get_document_pages", json{{"documentId", id}}.dump()).size(), 3u);
  EXPECT_EQ(doc(id)["pii_count"], n);
}

TEST(CleanedPageText, ReplacesFromTheEndAndSkipsBrokenSpans) {
  // Builds a Detection with only its span and replacement set.
  auto finding = [](std::uint64_t start, std::uint64_t end, std::string replacement) {
    Detection d;
    d.start_offset = start;
    d.end_offset = end;
    d.replacement = std::move(replacement);
    return d;
  };
  struct Case {
    std::string text;
    std::vector<Detection> findings;
    std::string cleaned;
  };
  // Offsets are byte offsets into UTF-8 with an exclusive end. For example, 6 to 12 covers
  // "6789ab", leaving "012345" before and "cdefghij" after.
  const Case cases[] = {
      {"0123456789abcdefghij", {finding(6, 12, "[REDACTED DATE]")}, "012345[REDACTED DATE]cdefghij"},
      // Replacements of other lengths: each lands where its finding says.
      {"Anna met Bob on 1999", {finding(0, 4, "[NAME]"), finding(9, 12, "[N]"), finding(16, 20, "[REDACTED YEAR]")},
       "[NAME] met [N] on [REDACTED YEAR]"},
      {"abcdef", {finding(3, 3, "[X]")}, "abcdef"},                 // empty span
      {"abcdef", {finding(4, 2, "[X]")}, "abcdef"},                 // reversed span
      {"abcdef", {finding(4, 7, "[X]"), finding(6, 9, "[Y]")}, "abcdef"},  // past the end
      {"a\xc3\xa9" "b", {finding(2, 3, "[X]"), finding(0, 2, "[Y]")}, "a\xc3\xa9" "b"},  // inside a character
      {"a\xc3\xa9" "b", {finding(1, 3, "[E]")}, "a[E]b"},
      // One reaching into a later replaced finding stays as it is; the one
      // after it is replaced.
      {"0123456789", {finding(2, 6, "[X]"), finding(5, 8, "[LONGER]")}, "01234[LONGER]89"},
      // Equal starts: the first of the list is taken.
      {"0123456789", {finding(2, 4, "[A]"), finding(2, 6, "[B]")}, "01[A]456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_page_text(c.text, c.findings), c.cleaned) << c.text;
}

TEST_F(MainRoadTest, ScanRefusalsAndTheEmptyScan) {
  // Ids with folder parts are refused as not found, before the text folder is created or any event
  // is sent.
  EXPECT_EQ(error_of("scan_document_text", R"({"id":"..\\x","pages":["a"]})"), "Document not found");
  EXPECT_EQ(error_of("scan_document_text", R"({"id":"a/b","pages":["a"]})"), "Document not found");
  EXPECT_FALSE(fs::exists(data_dir / "text"));
  EXPECT_TRUE(sink.events().empty());

  // An id without a row is refused before anything is written or announced.
  EXPECT_EQ(error_of("scan_document_text", R"({"id":"ghost","pages":["a"]})"), "Document not found");
  EXPECT_FALSE(fs::exists(data_dir / "text"));
  EXPECT_TRUE(sink.events().empty());

  std::string id = upload_pdf("e.pdf", "x");
  sink.clear();
  // An empty page list gives 0 findings and no events, yet the document still moves to review and
  // the audit records 0 entities across 0 pages.
  EXPECT_EQ(ok("scan_document_text", json{{"id", id}, {"pages", json::array()}}.dump()), 0);
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(doc(id)["status"], "review");
  EXPECT_EQ(sql("SELECT details FROM audit_log WHERE action='scan_complete'")[0][0],
            "Found 0 PII entities across 0 pages");
}

TEST_F(MainRoadTest, ReviewAndManualRedaction) {
  std::string id = upload_pdf("r.pdf", "x");
  // Two addresses give two Email findings, listed in text order.
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com b@example.com"}}}.dump());
  auto reds = ok("get_redactions", json{{"documentId", id}}.dump());
  ASSERT_EQ(reds.size(), 2u);
  std::string first = reds[0]["id"];
  // The first finding is rejected, and bulk approval below leaves it rejected.
  ok("update_redaction", json{{"id", first}, {"status", "rejected"}}.dump());
  ok("bulk_approve", json{{"documentId", id}, {"category", "email"}}.dump());  // case matters: nothing
  EXPECT_EQ(ok("get_redactions", json{{"documentId", id}}.dump())[1]["status"], "pending");
  ok("bulk_approve", json{{"documentId", id}, {"category", "Email"}}.dump());
  reds = ok("get_redactions", json{{"documentId", id}}.dump());
  EXPECT_EQ(reds[0]["status"], "rejected");
  EXPECT_EQ(reds[1]["status"], "approved");
  // One update can set the status and the replacement together.
  ok("update_redaction", json{{"id", first}, {"status", "approved"}, {"replacement", "[REDACTED CLIENT ID]"}}.dump());
  EXPECT_EQ(ok("get_redactions", json{{"documentId", id}}.dump())[0]["replacement"], "[REDACTED CLIENT ID]");

  // startOffset -1 is accepted. The manual finding raises pii_count from 2 to 3 and comes first
  // among the entities, with its text trimmed of spaces for normalized_text.
  auto manual = ok("add_manual_redaction",
                   json{{"documentId", id}, {"page", 0}, {"startOffset", -1}, {"endOffset", 0},
                        {"originalText", "  Ana Silva "}, {"replacement", "[REDACTED]"}, {"category", "PersonName"}}
                       .dump());
  ASSERT_TRUE(manual.is_string());
  auto d = doc(id);
  EXPECT_EQ(d["pii_count"], 3);
  EXPECT_EQ(d["status"], "review");
  auto ents = ok("get_document_entities", json{{"documentId", id}}.dump());
  ASSERT_EQ(ents.size(), 3u);
  EXPECT_EQ(ents[0]["normalized_text"], "Ana Silva");
  EXPECT_EQ(ents[0]["original_text"], "  Ana Silva ");
  EXPECT_EQ(ents[0]["detection_layer"], "manual");
  // A manual redaction on an unknown document is refused.
  EXPECT_EQ(error_of("add_manual_redaction",
                     json{{"documentId", "ghost"}, {"page", 0}, {"startOffset", 0}, {"endOffset", 1},
                          {"originalText", "x"}, {"replacement", "y"}, {"category", "z"}}
                         .dump()),
            "Document not found");
}

TEST_F(MainRoadTest, ExportsBothWaysAndOpensTheResult) {
  // DOCX: approved texts leave word/document.xml.
  fs::create_directories(root / "in");
  write_docx(root / "in" / "Memo.docx", {"Mail ana.silva@example.com now.", "Or bob@example.org."});
  auto docx = ok("upload_document", json{{"filePath", (root / "in" / "Memo.docx").string()}, {"pageCount", 0}}.dump())
                  .get<std::string>();
  // A DOCX gives one text, with each paragraph ending in "\n". That text is then passed as the
  // scan's single page.
  auto text = ok("extract_docx_text", json{{"id", docx}}.dump());
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0], "Mail ana.silva@example.com now.\nOr bob@example.org.\n");
  ok("scan_document_text", json{{"id", docx}, {"pages", text}}.dump());
  // Without a category, every pending finding is approved.
  ok("bulk_approve", json{{"documentId", docx}}.dump());
  // In text_replace mode the export writes a DOCX with approved texts replaced, into clean/ as
  // <stem>_redacted.docx.
  auto out = ok("export_clean", json{{"id", docx}, {"redactionRects", json::array()}, {"redactionMode", "text_replace"}}.dump());
  ASSERT_TRUE(out.is_string());
  EXPECT_EQ(fs::path(out.get<std::string>()), data_dir / "clean" / "Memo_redacted.docx");
  // The reader keeps a view of the bytes: they must outlive it.
  const std::string exported = slurp(out.get<std::string>());
  auto zip = ZipReader::open(exported);
  ASSERT_TRUE(zip.ok()) << zip.error();
  // value() on locate and read throws if the entry is missing, which fails the test.
  auto xml = zip->read(zip->locate("word/document.xml").value()).value();
  EXPECT_EQ(xml.find("ana.silva@example.com"), std::string::npos);
  EXPECT_EQ(xml.find("bob@example.org"), std::string::npos);
  EXPECT_NE(xml.find("[REDACTED EMAIL]"), std::string::npos);
  auto d = doc(docx);
  // Exporting marks the document complete and stores clean_path and completed_at.
  EXPECT_EQ(d["status"], "complete");
  EXPECT_EQ(d["clean_path"], out);
  EXPECT_FALSE(d["completed_at"].is_null());
  EXPECT_EQ(error_of("extract_docx_text", json{{"id", "nope"}}.dump()), "Document not found");

  // PDF: a flattened copy that qpdf accepts.
  std::string pdf = upload_pdf("report.final.pdf", "x");
  // extract_docx_text refuses a document that is not a DOCX.
  EXPECT_EQ(error_of("extract_docx_text", json{{"id", pdf}}.dump()), "Not a DOCX document");
  // One flat page: a 16x16 JPEG with its page size. Passing it twice gives a two-page PDF.
  json page = {{"jpegBase64", jpeg_base64()}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  auto flat = ok("export_clean_flat", json{{"id", pdf}, {"pages", {page, page}}}.dump());
  ASSERT_TRUE(flat.is_string());
  // Only the last extension is dropped, so the stem keeps its inner dot: "report.final" plus
  // "_redacted.pdf".
  EXPECT_EQ(fs::path(flat.get<std::string>()), data_dir / "clean" / "report.final_redacted.pdf");
  // qpdf --check must exit with 0 on the exported file; its output is discarded.
  std::string check = "qpdf --check '" + flat.get<std::string>() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  auto audit = sql("SELECT details FROM audit_log WHERE action='export' AND document_id='" + pdf + "'");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0][0], "Exported flattened redacted version: report.final_redacted.pdf");
  json bad = page;
  bad["jpegBase64"] = "QQ";
  // One bad page fails the whole flat export with the image decode error.
  EXPECT_EQ(error_of("export_clean_flat", json{{"id", pdf}, {"pages", {page, bad}}}.dump()),
            "Failed to decode image: Invalid padding");
  EXPECT_EQ(error_of("export_clean", json{{"id", "nope"}, {"redactionRects", json::array()}}.dump()),
            "Document not found");

  // The overlay road for a PDF by export_clean.
  auto overlay = ok("export_clean", json{{"id", pdf}, {"redactionRects", {{{"page", 0}, {"x", 72}, {"y", 700}, {"width", 50}, {"height", 12}}}}}.dump());
  ASSERT_TRUE(overlay.is_string());
  EXPECT_EQ(overlay, flat);  // its own export name is reused

  // open_file hands the path to the harness opener, which records it.
  ok("open_file", json{{"path", flat}}.dump());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], flat.get<std::string>());
  EXPECT_EQ(error_of("open_file", json{{"path", (root / "missing.pdf").string()}}.dump()),
            "Failed to open file: No such file or directory (os error 2)");
  // A folder is refused as not a regular file, and a path with a NUL fails with error 22. None of
  // the refused paths reach the opener.
  EXPECT_EQ(error_of("open_file", json{{"path", data_dir.string()}}.dump()), "Failed to open file: not a regular file");
  EXPECT_EQ(error_of("open_file", json{{"path", flat.get<std::string>() + std::string("\0.txt", 5)}}.dump()),
            "Failed to open file: Invalid argument (os error 22)");
  EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(MainRoadTest, ExportsOfSameStemGetTheirOwnFiles) {
  std::string a = upload_pdf("Report.pdf", "a");
  // A second document with the same stem "Report", uploaded by bytes under a name with a folder
  // part.
  std::string b = upload_bytes("other/Report.pdf", minimal_pdf("b"));
  json page = {{"jpegBase64", jpeg_base64()}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  auto pa = ok("export_clean_flat", json{{"id", a}, {"pages", {page}}}.dump()).get<std::string>();
  auto pb = ok("export_clean_flat", json{{"id", b}, {"pages", {page, page}}}.dump()).get<std::string>();
  EXPECT_EQ(fs::path(pa).filename(), "Report_redacted.pdf");
  // The second document with this stem gets the "_2" suffix.
  EXPECT_EQ(fs::path(pb).filename(), "Report_redacted_2.pdf");
  // Exporting the first document again gives back its own name, with no new suffix.
  EXPECT_EQ(ok("export_clean_flat", json{{"id", a}, {"pages", {page}}}.dump()), pa);
  // Deleting one keeps the other's export.
  ok("delete_document", json{{"id", b}}.dump());
  EXPECT_FALSE(fs::exists(pb));
  EXPECT_TRUE(fs::exists(pa));
}

// A name at the file system's limit: the stem gives way (at a character
// boundary) so that "_redacted", the "_N" of a second document and the
// extension still fit, on both export roads.
TEST_F(MainRoadTest, LongNamesAreShortenedToFitTheFolder) {
  std::string cjk;
  // 81 three-byte characters make a 243-byte stem. With "_redacted_2.docx" (16 bytes) that is 259,
  // over 255, so the stem is cut to 237 bytes (79 characters) and the name is 253 bytes.
  for (int i = 0; i < 81; ++i) cjk += "\xe6\xbc\xa2";  // U+6F22, three bytes each
  // 242 + 16 = 258, so the plain stem is cut to 239 bytes and the name is 255. With
  // "_redacted.pdf" (13 bytes) the full 242 bytes fit exactly.
  const std::string ascii(242, 'a');
  json page = {{"jpegBase64", jpeg_base64()}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  for (const std::string& stem : {cjk, ascii}) {
    SCOPED_TRACE(stem.size());
    const std::string filename = stem + ".docx";
    fs::create_directories(root / "in");
    write_docx(root / "in" / filename, {"Mail ana.silva@example.com now."});
    // Both copies as DOCX, then both flattened: a flattened export takes
    // the place of its document's DOCX export, whose file then goes.
    std::vector<std::string> ids, paths;
    std::vector<bool> was_file;
    for (int copy = 0; copy < 2; ++copy) {
      auto id = ok("upload_document", json{{"filePath", (root / "in" / filename).string()}, {"pageCount", 0}}.dump());
      ASSERT_TRUE(id.is_string());
      ok("scan_document_text", json{{"id", id}, {"pages", ok("extract_docx_text", json{{"id", id}}.dump())}}.dump());
      ok("bulk_approve", json{{"documentId", id}}.dump());
      auto docx = ok("export_clean", json{{"id", id}, {"redactionRects", json::array()}, {"redactionMode", "text_replace"}}.dump());
      ASSERT_TRUE(docx.is_string());
      ids.push_back(id.get<std::string>());
      paths.push_back(docx.get<std::string>());
      // Records whether a regular file existed right after the export, because later exports may
      // remove it.
      was_file.push_back(fs::is_regular_file(paths.back()));
      // A whole export (checked by a tool that is not ours).
      EXPECT_EQ(std::system(("unzip -tq '" + paths.back() + "' >/dev/null 2>&1").c_str()), 0);
    }
    // Flattening each document puts its PDF in the place of that document's DOCX export.
    for (const std::string& id : ids) {
      auto flat = ok("export_clean_flat", json{{"id", id}, {"pages", {page}}}.dump());
      ASSERT_TRUE(flat.is_string());
      paths.push_back(flat.get<std::string>());
      was_file.push_back(fs::is_regular_file(paths.back()));
    }
    EXPECT_FALSE(fs::exists(paths[0]) || fs::exists(paths[1]));
    // The order of the paths: the first DOCX, the second DOCX, the first PDF, the second PDF.
    const std::string endings[] = {"_redacted.docx", "_redacted_2.docx", "_redacted.pdf", "_redacted_2.pdf"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const fs::path path(paths[i]);
      const std::string name = path.filename().string();
      EXPECT_EQ(path.parent_path(), data_dir / "clean");
      EXPECT_TRUE(was_file[i]) << name;
      EXPECT_LE(name.size(), 255u);
      EXPECT_GE(name.size(), 253u) << "the stem is cut no shorter than it must be";
      ASSERT_GT(name.size(), endings[i].size());
      EXPECT_EQ(name.substr(name.size() - endings[i].size()), endings[i]);
      const std::string kept = name.substr(0, name.size() - endings[i].size());
      EXPECT_EQ(stem.compare(0, kept.size(), kept), 0) << "a prefix of the stem";
      // A cut in the CJK stem keeps a multiple of 3 bytes.
      EXPECT_EQ(kept.size() % (stem == cjk ? 3 : 1), 0u) << "whole characters";
    }
    EXPECT_EQ(std::system(("qpdf --check '" + paths[3] + "' >/dev/null 2>&1").c_str()), 0);
  }
}

TEST_F(MainRoadTest, UploadsByBytesOfNamesLongerThanTheFolderTakes) {
  std::string cjk;
  // 270 bytes plus ".pdf" exceeds 255, and the DOCX name below is 305 bytes.
  for (int i = 0; i < 90; ++i) cjk += "\xe6\xbc\xa2";  // 270 bytes
  const std::string pdf_name = cjk + ".pdf", docx_name = std::string(300, 'a') + ".docx";
  fs::create_directories(root / "in");
  write_docx(root / "in" / "long.docx", {"Mail ana.silva@example.com now."});
  for (const auto& [name, bytes, type] : {std::tuple{pdf_name, minimal_pdf("long"), "pdf"},
                                          std::tuple{docx_name, slurp((root / "in" / "long.docx").string()), "docx"}}) {
    SCOPED_TRACE(type);
    std::string id = upload_bytes(name, bytes);
    auto d = doc(id);
    EXPECT_EQ(d["filename"], name);  // the whole name is kept
    EXPECT_EQ(d["file_type"], type);
    EXPECT_EQ(base64_decode(ok("get_document_bytes", json{{"id", id}}.dump()).get<std::string>()).value(),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // Long names leave no "upload_" temporary file at the top of data_dir either.
  for (const auto& e : fs::directory_iterator(data_dir)) {
    EXPECT_NE(e.path().filename().string().rfind("upload_", 0), 0u) << e.path();
  }
}

TEST_F(MainRoadTest, ANewExportUnderAnotherNameRemovesThePreviousFile) {
  json page = {{"jpegBase64", jpeg_base64()}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  std::string a = upload_pdf("contract.pdf", "a");
  std::string b = upload_bytes("contract.pdf", minimal_pdf("b"));
  auto pa = ok("export_clean_flat", json{{"id", a}, {"pages", {page}}}.dump()).get<std::string>();
  auto pb = ok("export_clean_flat", json{{"id", b}, {"pages", {page}}}.dump()).get<std::string>();
  // The second document named contract takes "_2".
  ASSERT_EQ(fs::path(pb).filename(), "contract_redacted_2.pdf");
  // Deleting the first document frees the plain name.
  ok("delete_document", json{{"id", a}}.dump());
  // b's new export takes the plain name. Its "_2" file is removed and clean_path now points to the
  // new file.
  auto again = ok("export_clean_flat", json{{"id", b}, {"pages", {page, page}}}.dump()).get<std::string>();
  EXPECT_EQ(again, pa);  // the plain name is free again
  EXPECT_FALSE(fs::exists(pb));
  EXPECT_EQ(doc(b)["clean_path"], again);

  // A DOCX exported as a DOCX, then flattened.
  fs::create_directories(root / "in");
  write_docx(root / "in" / "Memo.docx", {"Mail ana.silva@example.com now."});
  auto docx = ok("upload_document", json{{"filePath", (root / "in" / "Memo.docx").string()}, {"pageCount", 0}}.dump())
                  .get<std::string>();
  // Exported without a redaction mode, before any scan.
  auto as_docx = ok("export_clean", json{{"id", docx}, {"redactionRects", json::array()}}.dump()).get<std::string>();
  ASSERT_TRUE(fs::exists(as_docx));
  // Flattening the DOCX removes its DOCX export.
  auto as_pdf = ok("export_clean_flat", json{{"id", docx}, {"pages", {page}}}.dump()).get<std::string>();
  EXPECT_EQ(fs::path(as_pdf).filename(), "Memo_redacted.pdf");
  EXPECT_FALSE(fs::exists(as_docx));
  // Only this row's files: clean/ holds the two current exports and nothing else.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data_dir / "clean")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Memo_redacted.pdf", "contract_redacted.pdf"}));
}

TEST_F(MainRoadTest, DeleteRemovesFilesAndRowsButKeepsAudit) {
  std::string id = upload_pdf("del.pdf", "x");
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com", "b", "c"}}}.dump());
  json page = {{"jpegBase64", jpeg_base64()}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  auto out = ok("export_clean_flat", json{{"id", id}, {"pages", {page, page, page}}}.dump()).get<std::string>();
  std::string original = doc(id)["original_path"];
  // A page file beyond page_count (an older, longer scan) goes too.
  std::ofstream(data_dir / "text" / (id + "_3.txt")) << "old";
  // "_01" is not a page number in the form the delete matches, so that file stays.
  std::ofstream(data_dir / "text" / (id + "_01.txt")) << "not a page file";

  // The delete answers null.
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  EXPECT_FALSE(fs::exists(original));
  EXPECT_FALSE(fs::exists(out));
  // Page files 0 to 3 are all removed, including the extra _3.
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(fs::exists(data_dir / "text" / (id + "_" + std::to_string(k) + ".txt")));
  EXPECT_TRUE(fs::exists(data_dir / "text" / (id + "_01.txt")));
  EXPECT_EQ(error_of("get_document", json{{"id", id}}.dump()), "Document not found");
  EXPECT_EQ(sql("SELECT count(*) FROM redactions")[0][0], "0");
  EXPECT_EQ(sql("SELECT count(*) FROM entities")[0][0], "0");
  EXPECT_EQ(sql("SELECT count(*) FROM document_pages")[0][0], "0");
  // The document's three audit rows remain after its rows and files are gone.
  EXPECT_EQ(sql("SELECT count(*) FROM audit_log WHERE document_id='" + id + "'")[0][0], "3");
  // Deleting an unknown id is not an error.
  EXPECT_EQ(ok("delete_document", R"({"id":"nothing"})"), nullptr);

  // A page count at the top of the range is no loop of two billion steps.
  std::string big = upload_pdf("big.pdf", "x", 2147483647);
  std::ofstream(data_dir / "text" / (big + "_5.txt")) << "p";
  EXPECT_EQ(ok("delete_document", json{{"id", big}}.dump()), nullptr);
  EXPECT_FALSE(fs::exists(data_dir / "text" / (big + "_5.txt")));
}

TEST_F(MainRoadTest, HistoryAndResetKeepModels) {
  std::string a = upload_pdf("Alpha.pdf", "x");
  std::string b = upload_pdf("beta.pdf", "x");
  // A limit of -1 returns every document, a negative offset is accepted, and a limit of 0 returns
  // none.
  auto all = ok("get_history", R"({"offset":0,"limit":-1})");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], b);  // newest first
  EXPECT_EQ(ok("get_history", R"({"offset":-5,"limit":1})").size(), 1u);
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":0})").size(), 0u);
  // The search ignores case in the filename, and an empty query matches every document.
  auto found = ok("search_history", R"({"query":"ALPHA"})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], a);
  EXPECT_EQ(ok("search_history", R"({"query":""})").size(), 2u);

  fs::create_directories(data_dir / "models");
  // A file under models/ that the reset must keep.
  std::ofstream(data_dir / "models" / "gliner_tokenizer.json") << "{}";
  ok("scan_document_text", json{{"id", a}, {"pages", {"x"}}}.dump());
  // The reset keeps the database file and models/, removes documents/ and text/, and empties the
  // history and the audit log.
  EXPECT_EQ(ok("reset_app_data"), nullptr);
  EXPECT_TRUE(fs::exists(data_dir / "models" / "gliner_tokenizer.json"));
  EXPECT_TRUE(fs::exists(data_dir / "tarnel.db"));
  EXPECT_FALSE(fs::exists(data_dir / "documents"));
  EXPECT_FALSE(fs::exists(data_dir / "text"));
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":50})").size(), 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM audit_log")[0][0], "0");
  EXPECT_EQ(ok("reset_app_data"), nullptr);  // nothing left to remove
}

}  // namespace
}  // namespace tarnel::testing
