// Approved texts in hyperlink targets and simple field instructions.
#include <gtest/gtest.h>

#include "document/docx_readback.hpp"
#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "platform/zip/zip_reader.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// Opening of each relationship part built here; callers append Relationship elements and the
// closing tag. The newline after the declaration leaves every relationship on the second line.
const std::string kRelsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const std::string kHyperlink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// A paragraph whose single run sits inside a hyperlink naming relationship `id`. Both arguments
// are pasted in unescaped, so they must already be valid XML.
std::string link_para(const std::string& id, const std::string& shown) {
  return "<w:p><w:hyperlink r:id=\"" + id + "\"><w:r><w:t>" + shown + "</w:t></w:r></w:hyperlink></w:p>";
}

struct Entry {
  std::string name, data;
};

// The address stands where the export rewrites it: in external targets of the root, main, header
// and settings relationship parts, and in a simple HYPERLINK field. It also stands where it must
// stay: in an internal image target and in a part's name.
std::vector<Entry> linked_package() {
  const std::string ns = " xmlns:w=\"urn:w\" xmlns:r=\"urn:r\"";
  return {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", kRelsHead +
                          "<Relationship Id=\"rId1\" Type=\"urn:office\" Target=\"word/document.xml\"/>"
                          "<Relationship Id=\"rId2\" Type=\"urn:x\" Target=\"mailto:alex@example.com\" "
                          "TargetMode=\"External\"/></Relationships>"},
      {"word/document.xml",
       "<w:document" + ns + "><w:body>" + link_para("rId5", "write to me") +
           "<w:p><w:fldSimple w:instr=\" HYPERLINK &quot;mailto:alex@example.com&quot; \"><w:r><w:t>mail"
           "</w:t></w:r></w:fldSimple></w:p>"
           "<w:p><w:fldSimple w:instr=\" PAGE \"/></w:p></w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       kRelsHead + "<Relationship Id=\"rId4\" Type=\"urn:image\" Target=\"media/alex@example.com.png\"/>"
                   "<Relationship Id=\"rId5\" Type=\"" + kHyperlink +
           "\" Target=\"mailto:alex@example.com?subject=Hi&amp;body=x\" TargetMode=\"External\"/>"
           "<Relationship Id=\"rId6\" Type=\"" + kHyperlink +
           "\" Target='https://example.org/' TargetMode='External'/></Relationships>"},
      {"word/header1.xml", "<w:hdr" + ns + ">" + link_para("rId1", "contact") + "</w:hdr>"},
      {"word/_rels/header1.xml.rels", kRelsHead + "<Relationship Id=\"rId1\" Type=\"" + kHyperlink +
                                          "\" Target=\"mailto:alex@example.com\" TargetMode=\"External\"/>"
                                          "</Relationships>"},
      {"word/_rels/settings.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Type=\"urn:t\" Target=\"file:///alex@example.com.dotx\" "
                   "TargetMode=\"External\"/></Relationships>"},
      {"word/media/alex@example.com.png", "PNG"},
  };
}

std::string build(const std::vector<Entry>& entries) {
  std::vector<test::BuilderEntry> built;
  for (const Entry& e : entries) built.push_back({.name = e.name, .data = e.data, .method = 8});
  return test::build_zip(built);
}

// Views a string's bytes without copying, so the string must outlive the span. A temporary passed
// straight into a call lives until that call's full expression ends.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Opens the written archive at `path` and returns the named entry's bytes. A missing entry records
// a failure and yields an empty string, which then fails the caller's comparison too.
std::string entry(const std::string& path, const std::string& name) {
  std::string bytes = test::read_file(path);
  auto zip = ZipReader::open(bytes);
  EXPECT_TRUE(zip);
  auto index = zip->locate(name);
  EXPECT_TRUE(index) << name;
  return index ? *zip->read(*index) : std::string();
}

class DocxLinks : public ::testing::Test {
 protected:
  std::string dir = test::temp_dir();
  std::string out = dir + "/linked_redacted.docx";
};

TEST_F(DocxLinks, AddressesInTargetsAndFieldsAreReplacedAndTheRestKept) {
  const std::vector<Entry> entries = linked_package();
  std::vector<std::size_t> counts;
  // Two rows: the address becomes a bracketed tag, and Hi becomes text holding characters that
  // need escaping both in XML and in a URL. counts receives one total per row, in row order.
  Status s = redact_docx_replacements(as_bytes(build(entries)), {{"alex@example.com", "[EMAIL]"}, {"Hi", "<x & 'y'>"}},
                                      out, &counts);
  ASSERT_TRUE(s) << s.error();
  // The main part's target and field, the header's target, the package's
  // own and the settings' template path; the subject too.
  EXPECT_EQ(counts, (std::vector<std::size_t>{5, 1}));

  const std::string rels = entry(out, "word/_rels/document.xml.rels");
  // The brackets become %5B and %5D, and in the subject each less-than, blank, ampersand,
  // apostrophe and greater-than is percent-encoded. The separator before body stays &amp;, so only
  // the matched texts change.
  EXPECT_NE(rels.find("Target=\"mailto:%5BEMAIL%5D?subject=%3Cx%20%26%20%27y%27%3E&amp;body=x\""), std::string::npos)
      << rels;
  // Internal targets name parts of the package, and a target without the
  // text keeps its own quotes.
  EXPECT_NE(rels.find("Target=\"media/alex@example.com.png\""), std::string::npos);
  // This target holds no approved text and keeps its single quotes, so an untouched attribute is
  // not written out again.
  EXPECT_NE(rels.find("Target='https://example.org/' TargetMode='External'"), std::string::npos);
  // The header's relationship part is compared whole: the target is the only change, and the
  // declaration, attribute order and TargetMode stay.
  EXPECT_EQ(entry(out, "word/_rels/header1.xml.rels"),
            kRelsHead + "<Relationship Id=\"rId1\" Type=\"" + kHyperlink +
                "\" Target=\"mailto:%5BEMAIL%5D\" TargetMode=\"External\"/></Relationships>");
  EXPECT_NE(entry(out, "word/_rels/settings.xml.rels").find("Target=\"file:///%5BEMAIL%5D.dotx\""), std::string::npos);
  // The package's own relationship part is rewritten as well, though its type is not the hyperlink
  // type.
  EXPECT_NE(entry(out, "_rels/.rels").find("Target=\"mailto:%5BEMAIL%5D\" TargetMode=\"External\""), std::string::npos);
  const std::string main = entry(out, "word/document.xml");
  // A field instruction is XML text, not a URL: the new text goes in as written, with no
  // percent-encoding, between the &quot; entities already there.
  EXPECT_NE(main.find("w:instr=\" HYPERLINK &quot;mailto:[EMAIL]&quot; \""), std::string::npos) << main;
  EXPECT_NE(main.find("<w:fldSimple w:instr=\" PAGE \"/>"), std::string::npos);

  // What holds no approved text is copied as it was.
  for (const Entry& e : entries) {
    if (e.name == "[Content_Types].xml" || e.name == "word/header1.xml" || e.name.starts_with("word/media/")) {
      EXPECT_EQ(entry(out, e.name), e.data) << e.name;
    }
  }

  // An outside reader: the address is left only in the internal target
  // (a part's name), and every rewritten part still parses.
  std::string log;
  // Unzips the output with the system unzip and lists the files whose contents hold the address.
  // grep reads contents, not names, so the image entry whose name holds the address is not listed.
  EXPECT_EQ(test::run_command("cd " + dir + " && rm -rf x && mkdir x && cd x && unzip -q ../linked_redacted.docx && "
                              "grep -rl 'alex@example' . | sort",
                              &log),
            0);
  EXPECT_EQ(log, "./word/_rels/document.xml.rels\n") << log;
  // grep -c counts matching lines, not matches. Since kRelsHead leaves every relationship on one
  // line, 1 means that line still holds the address, in the image target.
  EXPECT_EQ(test::run_command("cd " + dir + "/x && grep -c 'alex@example' word/_rels/document.xml.rels", &log), 0);
  EXPECT_EQ(log, "1\n") << "only the internal image target";
  // minidom raises on a malformed part, which makes python exit non-zero and fails this check.
  // Each part the export rewrote is listed.
  EXPECT_EQ(test::run_command("cd " + dir + "/x && python3 -c \"import sys,xml.dom.minidom as m;"
                              "[m.parse(p) for p in sys.argv[1:]]\" word/document.xml word/_rels/document.xml.rels "
                              "word/_rels/header1.xml.rels word/_rels/settings.xml.rels _rels/.rels",
                              &log),
            0)
      << log;
}

TEST_F(DocxLinks, AnAddressLeftInATargetOrAFieldIsReadBack) {
  // What the read-back finds in a written part, however the link writes it;
  // a new text that holds the original is the user's choice, not a leak.
  struct Case {
    const char* what;
    // The part name handed to read_part, and its XML. A case that expects a finding also expects
    // exactly this name in the list of parts.
    std::string part, xml;
    bool found;
  } cases[] = {
      {"hyperlink target", "word/_rels/header1.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Target=\"mailto:alex\" TargetMode=\"External\"/></Relationships>", true},
      {"percent-encoded in a target", "word/_rels/document.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Target=\"https://x.org/p/%61lex?q=1\" TargetMode=\"External\"/>"
                   "</Relationships>",
       true},
      {"a query's blank", "word/_rels/document.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Target=\"https://x.org/?n=Mr+alex+B\" TargetMode=\"External\"/>"
                   "</Relationships>",
       true},
      {"an internal target names a part", "word/_rels/document.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Target=\"media/alex.png\"/></Relationships>", false},
      {"simple field", "word/document.xml",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:fldSimple w:instr=\"HYPERLINK alex\"/></w:p></w:body>"
       "</w:document>",
       true},
      {"field code split over runs, encoded", "word/document.xml",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:instrText>HYPERLINK \"mailto:%61l</w:instrText></w:r>"
       "<w:r><w:instrText>ex\"</w:instrText></w:r></w:p></w:body></w:document>",
       true},
      {"inside the new text", "word/document.xml",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:fldSimple w:instr=\"HYPERLINK alex2\"/></w:p></w:body>"
       "</w:document>",
       false},
      {"within a longer word", "word/_rels/header1.xml.rels",
       kRelsHead + "<Relationship Id=\"rId1\" Target=\"mailto:alexander\" TargetMode=\"External\"/></Relationships>",
       false},
  };
  for (const Case& c : cases) {
    // A new read-back for each case, so no finding carries over. The first list holds the original
    // and the second the new text.
    DocxReadback check({"alex"}, {"alex2"});
    check.read_part(c.part, c.xml);
    EXPECT_EQ(check.finding().found[0] != 0, c.found) << c.what;
    if (c.found) EXPECT_EQ(check.finding().parts, std::vector<std::string>{c.part}) << c.what;
  }
  // And the export that writes such a new text stands.
  std::vector<Entry> entries = {
      {"word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:fldSimple w:instr=\"HYPERLINK alex\"/>"
                            "</w:p></w:body></w:document>"},
  };
  Status s = redact_docx_replacements(as_bytes(build(entries)), {{"alex", "alex2"}}, out);
  ASSERT_TRUE(s) << s.error();
  EXPECT_NE(entry(out, "word/document.xml").find("w:instr=\"HYPERLINK alex2\""), std::string::npos);
}

TEST_F(DocxLinks, AMalformedRelationshipPartCreatesNothing) {
  // &bogus; is an entity XML does not define, so this relationship part cannot be parsed.
  std::vector<Entry> entries = {
      {"word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:body/></w:document>"},
      {"word/_rels/document.xml.rels", kRelsHead + "<Relationship Target=\"a&bogus;\" TargetMode=\"External\"/>"
                                                   "</Relationships>"},
  };
  Status s = redact_docx_replacements(as_bytes(build(entries)), {{"alex", "x"}}, out);
  ASSERT_FALSE(s);
  // rfind from position 0 is a prefix test. The message names the part by its file name alone, and
  // the parser's own text follows.
  EXPECT_EQ(s.error().rfind("Failed to read document.xml.rels: XML parse error: ", 0), 0u) << s.error();
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tarnel
