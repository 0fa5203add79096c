/*
 * Tests the DOCX redactor at two levels. redact_document_xml runs on a single XML string; each
 * case checks the output, the match count of each replacement, and that the result still tokenizes
 * back to depth zero. redact_docx runs on whole packages built by package, and its output is read
 * back with read_docx_text, ZipReader, the test zip parser and external python3 and unzip
 * commands. Log output is captured through a swapped log sink to check which rows are reported as
 * unmatched.
 */
#include "document/docx_redactor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "document/docx_reader.hpp"
#include "platform/base/log.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_reader.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// kHead and kTail wrap each case body and must come back unchanged around the expected output.
const std::string kHead = "<w:document xmlns:w=\"urn:w\"><w:body>";
const std::string kTail = "</w:body></w:document>";

// Wraps raw, already-escaped markup text in one paragraph, one run and one t element; entities in
// raw_text pass through as written.
std::string para(const std::string& raw_text) { return "<w:p><w:r><w:t>" + raw_text + "</w:t></w:r></w:p>"; }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Tokenizes the whole string and returns true only if the End event is reached with every element
// closed; any tokenizer error counts as malformed.
bool well_formed(std::string_view xml) {
  XmlTokenizer tokenizer(xml);
  for (;;) {
    auto e = tokenizer.next();
    if (!e) return false;
    if (e->kind == XmlEventKind::End) return tokenizer.depth() == 0;
  }
}

// Only character data changes: tag names, comments, processing instructions and rsidR values keep
// their text. Matching runs on unescaped text, so both "&gt;" and ">" match ">", while the digits
// inside "&#169;" never match "169". In the "lt" case, "a" becomes "<", written out as "&lt;", and
// the later "lt" row finds nothing because it searches the unescaped text. A newline in an
// original spans a paragraph end, but a blank does not: "John Smith" misses "John" and "Smith" in
// two paragraphs.
TEST(RedactDocumentXml, ReplacesOnlyCharacterData) {
  struct Case {
    const char* what;
    // Body markup, wrapped in kHead and kTail before the call.
    std::string xml;
    std::vector<DocxReplacement> reps;
    std::string expected;
    // Matches per replacement, in the given order. In the long case, 300 characters plus two
    // single ones give 302, while the zeros inside the character reference are never matched, so
    // "0" counts 1.
    std::vector<std::size_t> counts;
  } cases[] = {
      {"three occurrences", para("a X b X") + para("X"), {{"X", "[N]"}}, para("a [N] b [N]") + para("[N]"), {3}},
      {"tag and attribute names are markup",
       "<w:p w:rsidR=\"00A1p\"><w:r><w:t>p and w</w:t></w:r></w:p>", {{"p", "#"}, {"w", "~"}, {"r", "?"}},
       "<w:p w:rsidR=\"00A1p\"><w:r><w:t># and ~</w:t></w:r></w:p>", {1, 1, 0}},
      {"a number also in attributes", "<w:p w:rsidR=\"1234\"><w:r><w:t>call 1234</w:t></w:r></w:p>",
       {{"1234", "[PHONE]"}}, "<w:p w:rsidR=\"1234\"><w:r><w:t>call [PHONE]</w:t></w:r></w:p>", {1}},
      {"\">\" in both forms, never in markup", para("a &gt; b > c"), {{">", "_"}}, para("a _ b _ c"), {2}},
      {"\"amp\" does not cut references", para("amp &amp; &amp;amp"), {{"amp", "X"}}, para("X &amp; &amp;X"), {2}},
      {"\"lt\" does not cut a reference it inserted", para("a &gt;"), {{"a", "<"}, {"lt", "Z"}, {"gt", "Z"}},
       para("&lt; &gt;"), {1, 0, 0}},
      {"digits of a character reference stay", para("&#169; 169"), {{"169", "N"}}, para("&#169; N"), {1}},
      {"however long the reference", para("&#x00000000000000000041; 41"), {{"41", "N"}, {"0", "Z"}},
       para("&#x00000000000000000041; N"), {1, 0}},
      {"escaped original: first the escaped form, then the raw one",
       para("AT&amp;T") + para("say \"hi\" or &quot;hi&quot;"), {{"AT&T", "[CO]"}, {"\"hi\"", "[Q]"}},
       para("[CO]") + para("say [Q] or [Q]"), {1, 2}},
      {"an original is found however the part escapes it", para("\"a&amp;b\" &quot;a&amp;b&quot; O&apos;Brien"),
       {{"\"a&b\"", "Q"}, {"O'Brien", "N"}}, para("Q Q N"), {2, 1}},
      {"replacement is escaped", para("secret"), {{"secret", "<b>&\"x\"'"}}, para("&lt;b&gt;&amp;&quot;x&quot;'"),
       {1}},
      {"forbidden control characters are dropped", para("secret"), {{"secret", std::string("a\x01\0b", 4)}},
       para("ab"), {1}},
      {"split over runs: the new text in the first run", "<w:p><w:r><w:t>Jo</w:t></w:r><w:r><w:t>hn</w:t></w:r></w:p>",
       {{"John", "N"}}, "<w:p><w:r><w:t>N</w:t></w:r><w:r><w:t></w:t></w:r></w:p>", {1}},
      {"a tab inside a stretch goes with it, one outside stays",
       "<w:p><w:r><w:t>Ana</w:t><w:tab/><w:t>Lima</w:t><w:tab/><w:t>x</w:t></w:r></w:p>", {{"Ana\tLima", "N"}},
       "<w:p><w:r><w:t>N</w:t><w:t></w:t><w:tab/><w:t>x</w:t></w:r></w:p>", {1}},
      {"a text over a paragraph's end, as the review reads it", para("to Ana") + para("Lima now"),
       {{"Ana\nLima", "N"}}, para("to N") + "<w:p><w:r><w:t xml:space=\"preserve\"> now</w:t></w:r></w:p>", {1}},
      {"a blank is not a paragraph's end", para("John") + para("Smith"), {{"John Smith", "N"}}, para("John") + para("Smith"),
       {0}},
      {"inserted text is not searched again in its pass", para("a a"), {{"a", "aa"}}, para("aa aa"), {2}},
      {"comments and instructions are not character data",
       "<w:p><!-- John --><?pi John?><w:t>John</w:t></w:p>", {{"John", "N"}},
       "<w:p><!-- John --><?pi John?><w:t>N</w:t></w:p>", {1}},
      {"CDATA is character data, matched and written unescaped",
       "<w:p><w:r><w:t><![CDATA[Secret Name & AT&T <x>]]></w:t></w:r></w:p>",
       {{"Secret Name", "<b>&\"x\""}, {"AT&T", "[CO]"}, {"<x>", "&lt;"}},
       "<w:p><w:r><w:t><![CDATA[<b>&\"x\" & [CO] &lt;]]></w:t></w:r></w:p>", {1, 1, 1}},
      {"a \"]]>\" brought into CDATA splits the section", "<w:t><![CDATA[a Secret b]]></w:t>",
       {{"Secret", "x]]>y"}}, "<w:t><![CDATA[a x]]]]><![CDATA[>y b]]></w:t>", {1}},
      {"CDATA and text beside it are separate pieces", "<w:t>Jo<![CDATA[hn]]> <![CDATA[John]]>&amp;</w:t>",
       {{"John", "N"}, {"&", "+"}}, "<w:t>Jo<![CDATA[hn]]> <![CDATA[N]]>+</w:t>", {1, 1}},
      {"empty original and no rows change nothing", para("x"), {{"", "N"}}, para("x"), {0}},
      {"multi-byte text, whole words only", para("José é"), {{"é", "E"}}, para("José E"), {1}},
      {"many candidates in one long run of a script without blanks and one long reference",
       para(repeat("\u4e2d", 300) + "&amp;\u4e2d&#x" + std::string(300, '0') + "a;\u4e2d0"), {{"\u4e2d", "b"}, {"0", "1"}},
       para(std::string(300, 'b') + "&amp;b&#x" + std::string(300, '0') + "a;b1"), {302, 1}},
  };
  // Each result is compared whole, together with its counts, and then re-tokenized, so no
  // replacement may leave the XML broken.
  for (const Case& c : cases) {
    std::string xml = kHead + c.xml + kTail;
    std::vector<std::size_t> counts;
    auto out = redact_document_xml(xml, c.reps, &counts);
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    EXPECT_EQ(*out, kHead + c.expected + kTail) << c.what;
    EXPECT_EQ(counts, c.counts) << c.what;
    EXPECT_TRUE(well_formed(*out)) << c.what;
  }
  // Malformed input is refused with the tokenizer's message and no step prefix at this level.
  auto bad = redact_document_xml("<a><b></a>", {{"a", "b"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Expecting </b> found </a>");
}

// A DOCX package whose entries use every method the writer supports.
struct Package {
  // The zip bytes handed to redact_docx.
  std::string bytes;
  // The entries as built, kept so the output can be compared entry by entry by name, method and
  // data.
  std::vector<test::BuilderEntry> entries;
};

// Builds a package around body. The header and core properties both contain "John Smith", the
// stored content-types part carries an extra field, and a binary image is included. The archive
// also gets a comment, so its absence in the output can be checked.
Package package(const std::string& body) {
  Package p;
  p.entries = {
      {.name = "[Content_Types].xml", .data = "<Types><Default Extension=\"xml\"/></Types>", .method = 0,
       .extra = std::string("UT\x05\0\x01\0\0\0\0", 9)},
      {.name = "word/document.xml", .data = kHead + body + kTail, .method = 8},
      {.name = "word/header1.xml", .data = "<w:hdr xmlns:w=\"urn:w\">" + para("John Smith") + "</w:hdr>", .method = 12},
      {.name = "docProps/core.xml", .data = "<cp:coreProperties><dc:creator>John Smith</dc:creator></cp:coreProperties>",
       .method = 93},
      {.name = "word/media/image1.png", .data = std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), .method = 0},
  };
  p.bytes = test::build_zip(p.entries, "archive comment");
  return p;
}

// Builds one redaction row; category defaults to PersonName, and an empty replacement leaves the
// written text to the redactor, which tests show as a category tag such as [NAME] or [PHONE].
Redaction row(std::string id, std::string original, std::string status, std::string category = "PersonName",
              std::string replacement = "") {
  Redaction r;
  r.id = std::move(id);
  r.original_text = std::move(original);
  r.status = std::move(status);
  r.category = std::move(category);
  r.replacement = std::move(replacement);
  return r;
}

// Views the string's bytes as unsigned bytes without copying; the span is valid only while s is
// alive and unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// out is the one path every test writes to, inside a fresh directory, so a test can also check
// that the path was never created.
class DocxRedactor : public ::testing::Test {
 protected:
  std::string dir = test::temp_dir();
  std::string out = dir + "/clean_redacted.docx";

  // Opens the written archive and returns the decompressed main part, for checks on raw markup
  // that text extraction would hide.
  std::string main_part(const std::string& path) {
    std::string bytes = test::read_file(path);
    auto zip = ZipReader::open(bytes);
    EXPECT_TRUE(zip);
    return *zip->read(*zip->locate("word/document.xml"));
  }
};

// "John Smith" is applied before the shorter "John", so it takes its own replacement and only the
// lone "John" gets the tag [NAME]. Pending, rejected, empty-original and capitalised "Approved"
// rows are all skipped; "Call" stays. The package must come back with the same entries, order and
// methods, without extra fields, comments or the archive comment.
TEST_F(DocxRedactor, ApprovedRowsLongestFirstAndThePackageKept) {
  Package p = package(para("Call John Smith at 555-1234.") + para("John again, AT&amp;T &lt;ok&gt;") +
                      "<w:p w:rsidR=\"00555123\"/>");
  std::vector<Redaction> rows = {
      row("r1", "John", "approved"),
      row("r2", "555-1234", "approved", "PhoneNumber"),
      row("r3", "John Smith", "approved", "PersonName", "[REDACTED NAME]"),
      row("r4", "again", "pending"),
      row("r5", "Call", "Approved"),
      row("r6", "AT&T", "approved", "CompanyName"),
      row("r7", "", "approved"),
      row("r8", "rejected text", "rejected"),
  };
  // The clock is read around the call so that the DOS timestamps written into the entries can be
  // bounded.
  std::time_t before = std::time(nullptr);
  Status s = redact_docx(as_bytes(p.bytes), rows, out, true);
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(s) << s.error();

  auto pages = read_docx_text(out);
  ASSERT_TRUE(pages) << pages.error();
  // AT&amp;T in the part matches the row "AT&T", and &lt;ok&gt; reads back as <ok>.
  EXPECT_EQ((*pages)[0].text, "Call [REDACTED NAME] at [PHONE].\n[NAME] again, [COMPANY] <ok>\n");
  EXPECT_NE(main_part(out).find("w:rsidR=\"00555123\""), std::string::npos);

  std::string bytes = test::read_file(out);
  test::ParsedZip parsed = test::parse_zip(bytes);
  EXPECT_EQ(parsed.archive_comment_size, 0);
  ASSERT_EQ(parsed.entries.size(), p.entries.size());
  auto zip = ZipReader::open(bytes);
  ASSERT_TRUE(zip);
  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    const test::CentralRecord& r = parsed.entries[i];
    EXPECT_EQ(r.name, p.entries[i].name);
    EXPECT_EQ(r.method, p.entries[i].method) << r.name;
    // The upper 16 bits of the external attributes hold the Unix mode: a regular file with
    // permissions 0644.
    EXPECT_EQ(r.external_attributes >> 16, 0100644u);
    // No entry keeps any extra field or comment, in either the local or the central header.
    EXPECT_EQ(r.central_extra_size + r.local_extra_size + r.comment_size, 0) << r.name;
    // The DOS fields hold UTC at the moment of writing (two-second steps).
    std::tm tm{};
    // The DOS year counts from 1980 and tm_year from 1900, hence +80; tm_mon is zero-based, and
    // seconds are stored halved.
    tm.tm_year = (r.dos_date >> 9) + 80;
    tm.tm_mon = ((r.dos_date >> 5) & 15) - 1;
    tm.tm_mday = r.dos_date & 31;
    tm.tm_hour = r.dos_time >> 11;
    tm.tm_min = (r.dos_time >> 5) & 63;
    tm.tm_sec = (r.dos_time & 31) * 2;
    std::time_t written = timegm(&tm);
    // before - 2 allows for the stored seconds being rounded down to an even value.
    EXPECT_GE(written, before - 2) << r.name;
    EXPECT_LE(written, after) << r.name;
    if (r.name == "word/header1.xml") {
      // A header holds document text: it is redacted too.
      EXPECT_EQ(*zip->read(i), "<w:hdr xmlns:w=\"urn:w\">" + para("[REDACTED NAME]") + "</w:hdr>");
    } else if (r.name == "docProps/core.xml") {
      // So do the document's properties (its author).
      EXPECT_EQ(*zip->read(i), "<cp:coreProperties><dc:creator>[REDACTED NAME]</dc:creator></cp:coreProperties>");
    } else if (r.name != "word/document.xml") {
      // Every other entry, the binary image included, must come back byte for byte.
      EXPECT_EQ(*zip->read(i), p.entries[i].data) << r.name;
    }
  }
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The output file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An outside parser agrees that the part is well-formed and the package
  // sound (Python's zipfile reads no zstd, so that entry is skipped).
  std::string log;
  EXPECT_EQ(test::run_command("/usr/bin/python3 -c \"import zipfile,sys,xml.dom.minidom as m;"
                              "z=zipfile.ZipFile(sys.argv[1]);"
                              "[z.read(n) for n in z.namelist() if z.getinfo(n).compress_type!=93];"
                              "m.parseString(z.read('word/document.xml'))\" " + out,
                              &log),
            0)
      << log;
}

// A replacement containing "]]>" must split the CDATA section to keep the markup valid. With
// text_replace false, each of the 11 bytes of "Secret Name" becomes one block character. The
// Python script joins the data of every child of each w:t element with "|", reading CDATA and text
// nodes the way a conforming parser does.
TEST_F(DocxRedactor, CdataSectionsLeakNothing) {
  Package p = package("<w:p><w:r><w:t><![CDATA[Secret Name]]></w:t></w:r></w:p>"
                      "<w:p><w:r><w:t>Call <![CDATA[Secret Name & co]]></w:t></w:r></w:p>");
  struct Case {
    bool text_replace;
    const char* replacement;
    const char* text;  // the w:t text an outside parser reads
  } cases[] = {
      {true, "[x]]>y]", "[x]]>y]|Call [x]]>y] & co"},
      {false, "", "███████████|"
                  "Call ███████████ & co"},
  };
  for (const Case& c : cases) {
    Status s = redact_docx(as_bytes(p.bytes), {row("1", "Secret Name", "approved", "PersonName", c.replacement)}, out,
                           c.text_replace);
    ASSERT_TRUE(s) << s.error();
    // The original must be gone from the raw markup, not merely from the text as parsed.
    EXPECT_EQ(main_part(out).find("Secret"), std::string::npos);
    std::string text;
    ASSERT_EQ(test::run_command("/usr/bin/python3 -c \"import zipfile,sys,xml.dom.minidom as m;"
                                "d=m.parseString(zipfile.ZipFile(sys.argv[1]).read('word/document.xml'));"
                                "sys.stdout.buffer.write('|'.join(''.join(n.data for n in t.childNodes) "
                                "for t in d.getElementsByTagName('w:t')).encode())\" " + out,
                                &text),
              0)
        << text;
    EXPECT_EQ(text, c.text);
  }
}

// Block mode writes one block per byte of the original, capped at twenty. "Hello" gives 5, and
// "José" also gives 5 because é takes two bytes in UTF-8. The 35-character row gives 20.
TEST_F(DocxRedactor, BlockModeCountsBytesUpToTwenty) {
  Package p = package(para("Hello") + para("José") + para("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678"));
  std::vector<Redaction> rows = {
      row("a", "Hello", "approved"),
      row("b", "José", "approved"),
      row("c", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", "approved"),
  };
  ASSERT_TRUE(redact_docx(as_bytes(p.bytes), rows, out, false));
  // Builds n copies of the full block character.
  auto blocks = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u2588";
    return s;
  };
  EXPECT_EQ((*read_docx_text(out))[0].text, blocks(5) + "\n" + blocks(5) + "\n" + blocks(20) + "\n");
}

TEST_F(DocxRedactor, EqualLengthsKeepTheirOrderAndNoRowsKeepThePartBytes) {
  // Two texts of equal length overlap in a script written without blanks:
  // one stretch, with the new text of the row given first.
  Package p = package(para("\u7532\u4e59\u4e19"));
  ASSERT_TRUE(redact_docx(as_bytes(p.bytes),
                          {row("1", "\u4e59\u4e19", "approved", "", "Y"), row("2", "\u7532\u4e59", "approved", "", "X")},
                          out, true));
  EXPECT_EQ((*read_docx_text(out))[0].text, "Y\n");

  // With no approved row, the main part must come back byte for byte, even though it was stored
  // deflated.
  ASSERT_TRUE(redact_docx(as_bytes(p.bytes), {row("1", "abc", "pending")}, out, true));
  EXPECT_EQ(main_part(out), p.entries[1].data);
  std::string log;
  // core.xml, stored with method 93, is left out of unzip's test of the entries.
  EXPECT_EQ(test::run_command("unzip -tq " + out + " -x docProps/core.xml", &log), 0) << log;
}

// Lines recorded by capture; each test clears it before installing the sink.
std::vector<std::string> g_log;
// Log sink that records target and message as one string; the level is ignored.
void capture(LogLevel, std::string_view target, std::string_view message) {
  g_log.push_back(std::string(target) + ": " + std::string(message));
}

// "John Doe" is split across two paragraphs, and a blank does not match a paragraph end, so row-7
// matches nothing while row-8's "Doe" does. The single log line must name row-7 by its id and
// never show its original text.
TEST_F(DocxRedactor, ARowThatMatchedNothingIsLoggedWithoutItsText) {
  Package p = package(para("Jo") + "<w:p><w:r><w:t>hn Doe</w:t></w:r></w:p>");
  g_log.clear();
  // set_log_sink returns the sink it replaced, which is put back right after the call.
  LogSink previous = set_log_sink(&capture);
  Status s = redact_docx(as_bytes(p.bytes), {row("row-7", "John Doe", "approved"), row("row-8", "Doe", "approved")},
                         out, true);
  set_log_sink(previous);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("row-7"), std::string::npos);
  EXPECT_EQ(g_log[0].find("John"), std::string::npos) << g_log[0];
}

// Rows of one text share one search: each of them matched where it was
// replaced, in any part, stream or attribute.
TEST_F(DocxRedactor, RowsOfOneTextAllMatch) {
  // The body holds "José Silva" with a precomposed é, while "Rita Gomes" appears only as the
  // author attribute of a deletion.
  Package p = package(para("Call Jos\u00e9 Silva today.") +
                      "<w:p><w:del w:id=\"1\" w:author=\"Rita Gomes\"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>");
  g_log.clear();
  LogSink previous = set_log_sink(&capture);
  Status s = redact_docx(as_bytes(p.bytes),
                         {row("row-1", "Jos\u00e9 Silva", "approved"), row("row-2", "Jos\u00e9 Silva", "approved"),
                          row("row-3", "Jose\u0301 Silva", "approved"), row("row-4", "John Smith", "approved"),
                          row("row-5", "John Smith", "approved"), row("row-6", "Rita Gomes", "approved"),
                          row("row-7", "Nobody Here", "approved"), row("row-8", "Nobody Here", "approved")},
                         out, true);
  set_log_sink(previous);
  ASSERT_TRUE(s) << s.error();
  // "John Smith" stands in the header only.
  ASSERT_EQ(g_log.size(), 2u) << (g_log.empty() ? "" : g_log[0]);
  // Only the two rows whose text is nowhere in the package are logged, in row order. row-3, spelt
  // with a combining accent, and row-6, found only in an attribute, both count as matched.
  EXPECT_NE(g_log[0].find("row-7"), std::string::npos) << g_log[0];
  EXPECT_NE(g_log[1].find("row-8"), std::string::npos) << g_log[1];
}

// Each broken package fails before the output is opened, so no file may exist and no row may be
// logged as unmatched. The last check is the other way round: a sound package fails at creation
// when the output directory is missing.
TEST_F(DocxRedactor, FailuresBeforeTheOutputCreateNothing) {
  // A main part whose bytes are not valid UTF-8, as the expected message states.
  std::string invalid_utf8 = test::build_zip({{.name = "word/document.xml", .data = "<w:t>\xC3(</w:t>"}});
  std::string lzma_main;
  {
    // Python's zipfile writes the main part with LZMA, a method the reader refuses; its method
    // number appears in the message.
    std::string path = dir + "/lzma.docx";
    std::string log;
    ASSERT_EQ(test::run_command("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                                "z.writestr('word/document.xml','<w:document/>',compress_type=zipfile.ZIP_LZMA);"
                                "z.close()\" " + path,
                                &log),
              0)
        << log;
    lzma_main = test::read_file(path);
  }
  struct Case {
    std::string docx;
    const char* message;
  } cases[] = {
      {"not a zip", "Failed to read DOCX zip: invalid Zip archive: "},
      {test::build_zip({{.name = "word/other.xml", .data = "<a/>"}}),
       "Failed to find document.xml: specified file not found in archive"},
      {lzma_main, "Failed to find document.xml: unsupported Zip archive: compression method 14"},
      {invalid_utf8, "Failed to read document.xml: stream did not contain valid UTF-8"},
      {test::build_zip({{.name = "word/document.xml", .data = "<w:p></w:r>"}}),
       "Failed to read document.xml: XML parse error: Expecting </w:p> found </w:r>"},
      {test::build_zip({{.name = "word/document.xml", .data = "<w:t><![CDATA[x</w:t>"}}),
       "Failed to read document.xml: XML parse error: unterminated CDATA section"},
  };
  for (const Case& c : cases) {
    g_log.clear();
    LogSink previous = set_log_sink(&capture);
    Status s = redact_docx(as_bytes(c.docx), {row("1", "x", "approved")}, out, true);
    set_log_sink(previous);
    // A failed export searched nothing: no row is reported as unmatched.
    EXPECT_TRUE(g_log.empty()) << c.message << ": " << (g_log.empty() ? "" : g_log[0]);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().rfind(c.message, 0), 0u) << s.error();
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "file created for: " << c.message;
  }
  Package p = package(para("x"));
  // An empty row list still writes an output, so a missing directory fails at creation with the OS
  // error text.
  Status s = redact_docx(as_bytes(p.bytes), {}, dir + "/missing/out.docx", true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed to create output DOCX: No such file or directory (os error 2)");
}

// Export and extraction must refuse the same malformed parts with the same message. &nbsp; and
// &copy; are not predefined entities, and a bare & is unterminated, while numeric references such
// as &#160; are accepted. For the one valid body, extraction must still find the address and the
// exported text must no longer hold it.
TEST_F(DocxRedactor, ExportAndExtractionReadTheSameText) {
  struct Case {
    std::string body;
    const char* error;  // the XML error both give, or nullptr
  } cases[] = {
      {para("mail ann@example.org&nbsp;now"), "XML parse error: unknown entity &nbsp;"},
      {"<w:p><w:r><w:instrText>&copy;</w:instrText><w:t>ann@example.org</w:t></w:r></w:p>",
       "XML parse error: unknown entity &copy;"},
      {para("ann@example.org & co"), "XML parse error: unterminated reference"},
      {para("ann@example.org&#1;"), "XML parse error: character reference not allowed"},
      {para("mail ann@example.org&#160;now &amp; &#x41;"), nullptr},
  };
  for (const Case& c : cases) {
    Package p = package(c.body);
    std::string in = dir + "/in.docx";
    test::write_file(in, p.bytes);
    auto pages = read_docx_text(in);
    Status s = redact_docx(as_bytes(p.bytes), {row("1", "ann@example.org", "approved")}, out, true);
    if (c.error == nullptr) {
      ASSERT_TRUE(pages) << pages.error();
      ASSERT_TRUE(s) << s.error();
      EXPECT_NE((*pages)[0].text.find("ann@example.org"), std::string::npos);
      EXPECT_EQ((*read_docx_text(out))[0].text.find("ann@example.org"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(pages) << c.body;
    ASSERT_FALSE(s) << c.body;
    EXPECT_EQ(pages.error().rfind(c.error, 0), 0u) << pages.error();
    // The export error is exactly the extraction error behind the step prefix.
    EXPECT_EQ(s.error(), "Failed to read document.xml: " + pages.error());
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "file created for: " << c.body;
  }
}

// The middle entry is deflated with a wrong CRC, so copying stops there. The output keeps what was
// already written as an archive that ZipReader can open, without the later entry.
TEST_F(DocxRedactor, AnEntryThatCannotBeReadStopsTheCopy) {
  std::string bytes = test::build_zip({
      {.name = "word/document.xml", .data = kHead + para("x") + kTail, .method = 8},
      {.name = "word/bad.xml", .data = "data", .method = 8, .bad_crc = true},
      {.name = "word/later.xml", .data = "later"},
  });
  Status s = redact_docx(as_bytes(bytes), {}, out, true);
  ASSERT_FALSE(s);
  // The failure is reported under the entry-copy step, not the main-part steps, since document.xml
  // itself was read without error.
  EXPECT_EQ(s.error(), "Failed to read entry: invalid Zip archive: CRC-32 mismatch");
  // What was written before the failure stays, as a readable archive.
  std::string written = test::read_file(out);
  auto zip = ZipReader::open(written);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_TRUE(zip->locate("word/document.xml"));
  EXPECT_FALSE(zip->locate("word/later.xml"));
}

}  // namespace
}  // namespace tarnel
