// DOCX text as word processors write it: runs split wherever formatting
// changes, blanks kept with xml:space="preserve", proofing marks and
// bookmarks between runs, tabs and breaks, fields, tracked deletions, and
// text in headers, footers, notes and comments. The export is judged by an
// outside reader (Python's zipfile and minidom).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>

#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// The WordprocessingML main namespace. Both doc() and the hand-built parts bind the prefix w to
// it, and the Python judge finds paragraphs, deleted text and field codes by this URI, so a part
// bound to any other URI would show the judge no paragraphs.
const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Wraps paragraph markup in a minimal main document part: an XML declaration, then w:document and
// w:body with w bound to kW. The body must already be well-formed, since it is pasted in
// unchanged.
std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + kW +
         "\"><w:body>" + body + "</w:body></w:document>";
}

// Each case runs one body through docx_xml_text and compares the whole reading. Every paragraph
// ends in a newline. Unmarked text is trimmed, so "Hello" and " world " read "Helloworld". A run's
// tab, br and cr become a tab or a newline, while a tab stop under w:tabs adds nothing.
TEST(DocxRuns, TheReadingKeepsPreservedBlanksAndMakesTabsAndBreaks) {
  // The field what labels a failing case, body is the paragraph markup and text is the exact
  // expected reading.
  struct Case {
    const char* what;
    std::string body;
    const char* text;
  } cases[] = {
      {"formatting changes inside a name",
       "<w:p><w:r><w:t xml:space=\"preserve\">Participant: Mr </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Alex</w:t>"
       "</w:r><w:r><w:rPr><w:i/></w:rPr><w:t>ander</w:t></w:r><w:r><w:t xml:space=\"preserve\"> Kowal</w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:t>czyk</w:t></w:r></w:p>",
       "Participant: Mr Alexander Kowalczyk\n"},
      {"unmarked runs are trimmed as before",
       "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t> world </w:t></w:r></w:p>", "Helloworld\n"},
      {"a preserved run of blanks only", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\">  </w:t></w:r>"
       "<w:r><w:t>b</w:t></w:r></w:p>", "a  b\n"},
      {"xml:space other than preserve trims", "<w:p><w:r><w:t xml:space=\"default\"> a </w:t></w:r></w:p>", "a\n"},
      {"tab, break and carriage return",
       "<w:p><w:r><w:t>Name</w:t><w:tab/><w:t>Ana</w:t><w:br/><w:t>Line</w:t><w:cr/><w:t>End</w:t></w:r></w:p>",
       "Name\tAna\nLine\nEnd\n"},
      {"tab stops are no text",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>", "x\n"},
      {"a page break written with an end tag",
       "<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"></w:br><w:t>b</w:t></w:r></w:p>", "a\nb\n"},
      {"proofing marks and bookmarks add nothing",
       "<w:p><w:proofErr w:type=\"spellStart\"/><w:r><w:t>Kowal</w:t></w:r><w:bookmarkStart w:id=\"0\" "
       "w:name=\"_GoBack\"/><w:r><w:t>czyk</w:t></w:r><w:bookmarkEnd w:id=\"0\"/><w:proofErr w:type=\"spellEnd\"/></w:p>",
       "Kowalczyk\n"},
      {"deleted text and field codes are not shown",
       "<w:p><w:del><w:r><w:delText xml:space=\"preserve\">Old </w:delText></w:r></w:del><w:r><w:instrText "
       "xml:space=\"preserve\"> HYPERLINK \"mailto:a@b.org\" </w:instrText></w:r><w:r><w:t>a@b.org</w:t></w:r></w:p>",
       "a@b.org\n"},
  };
  for (const Case& c : cases) {
    auto text = docx_xml_text(doc(c.body));
    // ASSERT leaves the test on a reading error, so *text on the next line is only reached when
    // the reading succeeded.
    ASSERT_TRUE(text) << c.what << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.what;
  }
}

// Builds an approved redaction whose id is its original text. The id is copied before original is
// moved from; with the two steps swapped, id would get a moved-from string. The category defaults
// to "PersonName".
Redaction approved(std::string original, std::string replacement, std::string category = "PersonName") {
  Redaction r;
  r.id = original;
  r.original_text = std::move(original);
  r.replacement = std::move(replacement);
  r.category = std::move(category);
  r.status = "approved";
  return r;
}

// Views the string's bytes without copying. The span is valid only while s lives, so each caller
// keeps its package string alive across the redact_docx call.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Quotes a string for the judge's JSON spec. It puts a backslash before a quote or a backslash and
// writes tab and newline as \t and \n; other bytes pass unchanged. For example, a"b followed by a
// tab becomes "a\"b\t".
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // Puts a comma before every item but the first; an empty list gives [].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_text(items[i]);
  return out + "]";
}

// Judges an export by its text parts: none of `absent` in any paragraph's
// shown text (tabs and breaks as characters), in all deleted text, in all
// field codes or in any single text node; each of `present` (part: text) in
// one of those; the elements and attributes of every text part as in the
// input, in order.
constexpr const char* kJudge = R"py(
import json, re, sys, zipfile, xml.dom.minidom as m
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
spec = json.load(open(sys.argv[3]))
parts = lambda z: [n for n in z.namelist() if re.fullmatch(r'word/(document|header\d*|footer\d*|footnotes|endnotes|comments)\.xml', n)]
def views(d):
    out = []
    for p in d.getElementsByTagNameNS(W, 'p'):
        s = ''
        for n in p.getElementsByTagName('*'):
            if n.localName == 't': s += ''.join(c.data for c in n.childNodes if c.nodeType in (3, 4))
            elif n.localName == 'tab' and n.parentNode.localName == 'r': s += '\t'
            elif n.localName in ('br', 'cr'): s += '\n'
        out.append(s)
    for tag in ('delText', 'instrText'):
        out.append(''.join(''.join(c.data for c in n.childNodes) for n in d.getElementsByTagNameNS(W, tag)))
    def walk(n):
        for c in n.childNodes:
            if c.nodeType in (3, 4): out.append(c.data)
            walk(c)
    walk(d)
    return out
def shape(d):
    return [(n.tagName, sorted(n.attributes.items())) for n in d.getElementsByTagName('*')]
zin, zout = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
problems = []
if parts(zin) != parts(zout): problems.append('text parts differ')
for name in parts(zout):
    d = m.parseString(zout.read(name))
    v = views(d)
    for a in spec['absent']:
        for t in v:
            if a in t: problems.append('%r still in %s: %r' % (a, name, t))
    for want in spec['present'].get(name, []):
        if not any(want in t for t in v): problems.append('%r lost from %s' % (want, name))
    if shape(d) != shape(m.parseString(zin.read(name))): problems.append('elements changed in ' + name)
for name, raw in spec.get('raw', {}).items():
    if raw not in zout.read(name).decode(): problems.append('%r not in %s' % (raw, name))
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)py";

// Each test gets its own temporary directory holding the input package, the export and the judge's
// files. judge() writes the Python script and a spec, then runs it on in and out. The test must
// therefore have written both packages before calling it.
class DocxRunsExport : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir is set before in and out are built from
  // it; moving dir below them would read an unconstructed string.
  std::string dir = test::temp_dir();
  std::string in = dir + "/in.docx";
  std::string out = dir + "/out.docx";

  // absent lists substrings that no view of any text part may hold. present_json maps a part name
  // to strings that one view must hold. raw_json maps a part name to markup that must appear
  // verbatim. An empty return means the judge passed; otherwise it returns the judge's printed
  // problems, or a fixed message if it printed none.
  std::string judge(const std::vector<std::string>& absent, const std::string& present_json, const std::string& raw_json) {
    test::write_file(dir + "/judge.py", kJudge);
    test::write_file(dir + "/spec.json", "{\"absent\":" + json_list(absent) + ",\"present\":" + present_json +
                                             ",\"raw\":" + raw_json + "}");
    std::string log;
    int rc = test::run_command("/usr/bin/python3 " + dir + "/judge.py " + in + " " + out + " " + dir + "/spec.json", &log);
    return rc == 0 ? std::string() : log.empty() ? "judge failed" : log;
  }
};

// As Word writes it: a name split by formatting, proofing marks and a
// bookmark; a mailto field whose code is split over two runs; a tracked
// deletion of the same name; and the same data in a header, a footer, a
// footnote and a comment.
std::string word_package() {
  // The first paragraph's tab stop is no text, while the last run's tab and br read as a tab and a
  // newline. The mailto field's code is cut inside the address over two instrText runs. The
  // tracked deletion spreads the same name over two delText runs, one of them italic.
  const std::string body =
      "<w:p w:rsidR=\"00A1\"><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t xml:space=\"preserve\">Participant: Mr </w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>Alex</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
      "<w:r><w:rPr><w:i/></w:rPr><w:t>ander</w:t></w:r><w:proofErr w:type=\"spellEnd\"/>"
      "<w:r><w:t xml:space=\"preserve\"> Kowal</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>czyk</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>"
      "<w:r><w:tab/><w:t>Ref</w:t><w:br/><w:t>Next line</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Magdalena Oberhausen-Richtenberger signed.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Margaret Whitaker </w:t></w:r><w:r><w:t>died on 19 January</w:t></w:r></w:p>"
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:alex.k</w:instrText></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\">owalczyk@example.org\" </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>alex.kowalczyk@example.org</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "<w:p><w:del w:id=\"1\" w:author=\"Editor\"><w:r><w:delText xml:space=\"preserve\">Alexander </w:delText></w:r>"
      "<w:r><w:rPr><w:i/></w:rPr><w:delText>Kowalczyk</w:delText></w:r></w:del><w:r><w:t>The participant</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Kept sentence stays.</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>";
  // Declares w on the root of each part that is built without doc().
  const std::string ns = " xmlns:w=\"" + kW + "\"";
  // [Content_Types].xml and docProps/core.xml do not match the judge's text-part pattern, so only
  // the document, header, footer, footnote and comment parts are compared. Some entries set
  // .method and others leave its default.
  return test::build_zip({
      {.name = "[Content_Types].xml", .data = "<Types/>"},
      {.name = "word/document.xml", .data = doc(body), .method = 8},
      {.name = "word/header1.xml",
       .data = "<w:hdr" + ns + "><w:p><w:r><w:t xml:space=\"preserve\">Letterhead: alex.kowalczyk@</w:t></w:r>"
               "<w:r><w:rPr><w:u/></w:rPr><w:t>example.org</w:t></w:r></w:p></w:hdr>",
       .method = 8},
      {.name = "word/footer1.xml",
       .data = "<w:ftr" + ns + "><w:p><w:r><w:t xml:space=\"preserve\">Phone </w:t></w:r><w:r><w:t>+48 22 555</w:t>"
               "</w:r><w:r><w:t xml:space=\"preserve\"> 01 23</w:t></w:r></w:p></w:ftr>"},
      {.name = "word/footnotes.xml",
       .data = "<w:footnotes" + ns + "><w:footnote w:id=\"1\"><w:p><w:r><w:t xml:space=\"preserve\">See Alexander "
               "</w:t></w:r><w:r><w:t>Kowalczyk</w:t></w:r></w:p></w:footnote></w:footnotes>",
       .method = 8},
      {.name = "word/comments.xml",
       .data = "<w:comments" + ns + "><w:comment w:id=\"0\" w:author=\"Reviewer\"><w:p><w:r><w:t xml:space=\"preserve\">"
               "Check Magdalena </w:t></w:r><w:r><w:t>Oberhausen</w:t></w:r></w:p></w:comment></w:comments>"},
      {.name = "docProps/core.xml", .data = "<cp:coreProperties/>"},
  });
}

TEST_F(DocxRunsExport, NoApprovedTextLeftInAnyTextPart) {
  const std::string package = word_package();
  test::write_file(in, package);
  // Page 0 holds only the main document's shown text. The expected reading has no header, footer,
  // footnote or comment text, and no deleted text or field code.
  auto pages = read_docx_text(in);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ((*pages)[0].text,
            "Participant: Mr Alexander Kowalczyk\tRef\nNext line\nMagdalena Oberhausen-Richtenberger signed.\n"
            "Margaret Whitaker died on 19 January\nalex.kowalczyk@example.org\nThe participant\nKept sentence stays.\n");

  // A row that is not approved must leave its text alone; present demands that "Kept sentence
  // stays." still be found afterwards.
  Redaction pending = approved("Kept sentence", "[X]");
  pending.status = "pending";
  // Two name rows overlap on a shared word. In the body the longer one wins, as the comment below
  // says. The comment part holds only the shorter name, so it reads "Check [NAME A]", as present
  // requires.
  std::vector<Redaction> rows = {
      approved("Alexander Kowalczyk", "[REDACTED NAME]"),
      approved("Magdalena Oberhausen", "[NAME A]"),
      approved("Oberhausen-Richtenberger", "[NAME B]"),
      approved("Margaret Whitaker", "[NAME W]"),
      approved("alex.kowalczyk@example.org", "[EMAIL]", "Email"),
      approved("+48 22 555 01 23", "[PHONE]", "PhoneNumber"),
      pending,
  };
  // The export is written to out; on failure the Status carries the message printed by the ASSERT.
  Status s = redact_docx(as_bytes(package), rows, out, true);
  ASSERT_TRUE(s) << s.error();

  auto after = read_docx_text(out);
  ASSERT_TRUE(after) << after.error();
  // The longer of the two overlapping rows ranks first: one stretch, its text.
  EXPECT_EQ((*after)[0].text,
            "Participant: Mr [REDACTED NAME]\tRef\nNext line\n[NAME B] signed.\n[NAME W] died on 19 January\n"
            "[EMAIL]\nThe participant\nKept sentence stays.\n");
  // There are two levels of escaping: \\t in this source is \t in the JSON and a tab in the judge.
  // The field-code view joins all instrText nodes, so the address cut over two runs must read back
  // whole as "mailto:[EMAIL]" even though the replacement sits in only one of them.
  const std::string present =
      "{\"word/document.xml\":[\"Participant: Mr [REDACTED NAME]\\tRef\\nNext line\",\"died on 19 January\","
      "\" HYPERLINK \\\"mailto:[EMAIL]\\\" \",\"[REDACTED NAME]\",\"The participant\",\"Kept sentence stays.\"],"
      "\"word/header1.xml\":[\"Letterhead: [EMAIL]\"],\"word/footer1.xml\":[\"Phone [PHONE]\"],"
      "\"word/footnotes.xml\":[\"See [REDACTED NAME]\"],\"word/comments.xml\":[\"Check [NAME A]\"]}";
  // The new text sits in the first run it touches, with that run's
  // properties; the other runs keep theirs, emptied.
  const std::string raw =
      "{\"word/document.xml\":\"<w:r><w:rPr><w:b/></w:rPr><w:t>[REDACTED NAME]</w:t></w:r><w:proofErr "
      "w:type=\\\"spellStart\\\"/><w:r><w:rPr><w:i/></w:rPr><w:t></w:t></w:r>\"}";
  // The absent list holds the names' fragments as they stood in single runs, plus pieces of the
  // address and phone number. A leftover in any one run, deleted text, field code or text node of
  // any part therefore fails the test, not just a whole name.
  EXPECT_EQ(judge({"Alex", "ander", "Kowal", "czyk", "Magdalena", "Oberhausen", "Richtenberger", "Margaret",
                   "Whitaker", "example.org", "555", "01 23"},
                  present, raw),
            "");
}

// The same data as a word processor itself writes it: LibreOffice turns a
// flat OpenDocument text into DOCX (runs cut at each change of formatting,
// blanks kept with xml:space, the header, footer, footnote and comment in
// their own parts).
constexpr const char* kFlatText = R"fodt(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/><style:header-style/><style:footer-style/></style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Standard" style:page-layout-name="pm1">
   <style:header><text:p>Letterhead: alex.kowalczyk@example.org</text:p></style:header>
   <style:footer><text:p>Phone <text:span text:style-name="B">+48 22 555 01 23</text:span></text:p></style:footer>
  </style:master-page>
 </office:master-styles>
 <office:body><office:text>
  <text:p>Participant: Mr <text:span text:style-name="B">Alex</text:span><text:span text:style-name="I">ander</text:span> Kowal<text:span text:style-name="B">czyk</text:span><text:tab/>Ref<text:line-break/>Next line<text:note text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>See Alexander Kowalczyk</text:p></text:note-body></text:note></text:p>
  <text:p>Magdalena Oberhausen-Richtenberger signed.<office:annotation><dc:creator>Reviewer</dc:creator><text:p>Check Magdalena Oberhausen</text:p></office:annotation></text:p>
  <text:p>Margaret Whitaker died on 19 January</text:p>
 </office:text></office:body>
</office:document>)fodt";

// The conversion runs headless with HOME and the user profile inside the test directory, so no
// existing profile is read or changed, and timeout caps it at 300 seconds. The converter writes
// memo.docx next to the source, which is then moved to the fixture's input path.
TEST_F(DocxRunsExport, ADocumentWrittenByLibreOffice) {
  test::write_file(dir + "/memo.fodt", kFlatText);
  std::string log;
  ASSERT_EQ(test::run_command("cd " + dir + " && HOME=" + dir + " timeout 300 soffice -env:UserInstallation=file://" + dir +
                                  "/profile --headless --convert-to docx --outdir " + dir + " memo.fodt",
                              &log),
            0)
      << log;
  // A failed rename means the converter produced no memo.docx; the log shows its output.
  ASSERT_EQ(std::rename((dir + "/memo.docx").c_str(), in.c_str()), 0) << log;
  const std::string package = test::read_file(in);
  auto pages = read_docx_text(in);
  ASSERT_TRUE(pages) << pages.error();
  // Only the three body paragraphs are read. The note and the annotation go to their own parts, so
  // their text is judged only through present.
  EXPECT_EQ((*pages)[0].text,
            "Participant: Mr Alexander Kowalczyk\tRef\nNext line\nMagdalena Oberhausen-Richtenberger signed.\n"
            "Margaret Whitaker died on 19 January\n");
  std::vector<Redaction> rows = {
      approved("Alexander Kowalczyk", "[REDACTED NAME]"),
      approved("Magdalena Oberhausen", "[NAME A]"),
      approved("Oberhausen-Richtenberger", "[NAME B]"),
      approved("Margaret Whitaker", "[NAME W]"),
      approved("alex.kowalczyk@example.org", "[EMAIL]", "Email"),
      approved("+48 22 555 01 23", "[PHONE]", "PhoneNumber"),
  };
  Status s = redact_docx(as_bytes(package), rows, out, true);
  ASSERT_TRUE(s) << s.error();
  const std::string present =
      "{\"word/document.xml\":[\"Participant: Mr [REDACTED NAME]\\tRef\\nNext line\",\"[NAME B] signed.\","
      "\"[NAME W] died on 19 January\"],\"word/header1.xml\":[\"Letterhead: [EMAIL]\"],"
      "\"word/footer1.xml\":[\"Phone [PHONE]\"],\"word/footnotes.xml\":[\"See [REDACTED NAME]\"],"
      "\"word/comments.xml\":[\"Check [NAME A]\"]}";
  // The raw map is empty because the converter chooses its own run layout; only the views and the
  // element shape are judged here.
  EXPECT_EQ(judge({"Alex", "ander", "Kowal", "czyk", "Magdalena", "Oberhausen", "Richtenberger", "Margaret",
                   "Whitaker", "example.org", "555"},
                  present, "{}"),
            "");
}

// The export checks its own output and refuses it when an approved text can still be read there.
// The document reads "Anna Smith met Bob", and the footer reads "Jo".
TEST_F(DocxRunsExport, AnApprovedTextStillReadableRefusesTheExport) {
  const std::string package = test::build_zip({
      {.name = "word/document.xml",
       .data = doc("<w:p><w:r><w:t xml:space=\"preserve\">Anna Smith met </w:t></w:r><w:r><w:t>Bob</w:t></w:r></w:p>"),
       .method = 8},
      {.name = "word/footer1.xml", .data = "<w:ftr xmlns:w=\"" + kW + "\"><w:p><w:r><w:t>Jo</w:t></w:r></w:p></w:ftr>"},
  });
  // A null error means the export must succeed and leave a file at out; otherwise redact_docx must
  // fail with exactly that message.
  struct Case {
    std::vector<Redaction> rows;
    const char* error;  // or nullptr
  } cases[] = {
      // A new text that holds an approved text is the user's choice: what
      // lies inside the labels the export wrote does not count.
      {{approved("Anna Smith", "[Bob]"), approved("Bob", "[B]")}, nullptr},
      {{approved("Anna Smith", "Jo Bob"), approved("Bob", "Jo"), approved("Jo", "x")}, nullptr},
      // Text the new text brings back beside other text is no label's.
      {{approved("Anna Smith ", "Bo"), approved("met ", "b "), approved("Bob", "[B]")},
       "Export refused: 1 approved text would still be readable in the exported file (word/document.xml); nothing "
       "was exported"},
      // An approved text that did not stand in the document does not count.
      {{approved("Anna Smith", "Carol"), approved("Carol", "[C]")}, nullptr},
  };
  // All cases write to the same path, and the refused case comes after two that succeed. Its stat
  // check therefore expects a refusal to leave no file at out even when an earlier export had put
  // one there.
  for (const Case& c : cases) {
    Status s = redact_docx(as_bytes(package), c.rows, out, true);
    struct stat st;
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << s.error();
      EXPECT_EQ(stat(out.c_str(), &st), 0);
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    EXPECT_NE(stat(out.c_str(), &st), 0) << "the refused file stays";
  }
}


// The markup of a part: every tag with its attributes, in order, but tabs
// and breaks.
std::vector<std::string> markup_of(std::string_view xml) {
  // Records each start, empty and end tag as its kind number, name and attributes. Text is
  // ignored, so two parts compare equal when only their text differs. The loop stops at the end
  // event or at the first tokenizer failure, returning what it has collected so far.
  std::vector<std::string> out;
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto e = tokenizer.next();
    if (!e || e->kind == XmlEventKind::End) return out;
    // Tabs and breaks inside a replaced stretch go with it.
    if (e->kind == XmlEventKind::EmptyTag && (e->name == "w:tab" || e->name == "w:br")) continue;
    if (e->kind == XmlEventKind::StartTag || e->kind == XmlEventKind::EmptyTag || e->kind == XmlEventKind::EndTag) {
      // An element whose blanks the export uncovered keeps them.
      std::string attributes(e->attributes);
      // Removes every " xml:space=\"preserve\"", which is 21 characters long. This lets <w:t> and
      // <w:t xml:space="preserve"> give the same entry.
      for (std::size_t at; (at = attributes.find(" xml:space=\"preserve\"")) != std::string::npos;) {
        attributes.erase(at, 21);
      }
      // The kind number in front keeps a start tag and an end tag of the same element apart.
      out.push_back(std::to_string(static_cast<int>(e->kind)) + std::string(e->name) + attributes);
    }
  }
}

// Whether `text` holds `original` as a whole word (where it begins or ends
// with a letter or digit).
bool stands_in(const std::string& text, const std::string& original) {
  // Every occurrence is tried, and the search restarts one byte further on, so overlapping hits
  // count too. The first hit that at_word_edges accepts decides.
  for (std::size_t at = text.find(original); at != std::string::npos; at = text.find(original, at + 1)) {
    if (at_word_edges(text, at, at + original.size())) return true;
  }
  return false;
}

// Paragraphs of runs as word processors cut them: formatting changes, marks
// and bookmarks between runs, preserved blanks or not, tabs and breaks,
// tracked deletions and field codes; originals cut anywhere in the text the
// review reads, new texts of characters that text never holds.
TEST(DocxRuns, NoApprovedTextSurvivesOnGeneratedRuns) {
  // The fixed seed builds the same 3000 documents on every run, so a failure can be reproduced
  // from its printed markup.
  std::mt19937 rng(2112);
  // Returns a value from 0 to n-1; n must not be zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The words share letters, so originals cut from the reading recur and overlap. "&amp;" is five
  // bytes of markup but reads as one character, and é is two UTF-8 bytes, so offsets in the markup
  // and in the reading differ.
  const char* words[] = {"ab", "cd", "e", "abc", "dab", "&amp;", "\u00e9", "ce", "a", "bb"};
  const char* between[] = {"<w:proofErr w:type=\"spellStart\"/>", "<w:proofErr w:type=\"spellEnd\"/>",
                           "<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>", "<w:bookmarkEnd w:id=\"0\"/>", ""};
  // None of these characters occurs in the words, so a replacement can never make an original read
  // again. "<#>" also holds markup characters, which markup_of would catch if they were written
  // unescaped.
  const char* news[] = {"#", "[N]", "\u2588\u2588", "<#>"};
  std::size_t packages = 0, split = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    for (std::size_t p = 1 + pick(4); p > 0; --p) {
      body += "<w:p>";
      for (std::size_t r = 1 + pick(6); r > 0; --r) {
        body += between[pick(std::size(between))];
        // Of 12 values, 0 gives a tracked deletion, 1 gives a field code and the other 10 give
        // shown text.
        const std::size_t kind = pick(12);
        const char* element = kind == 0 ? "w:delText" : kind == 1 ? "w:instrText" : "w:t";
        body += kind == 0 ? "<w:del w:id=\"1\" w:author=\"A\"><w:r>" : "<w:r>";
        if (pick(2)) body += pick(2) ? "<w:rPr><w:b/></w:rPr>" : "<w:rPr><w:i/><w:sz w:val=\"22\"/></w:rPr>";
        for (std::size_t c = 1 + pick(3); c > 0; --c) {
          // One item in six is a bare tab or break, so originals often cut through one.
          if (pick(6) == 0) {
            body += pick(2) ? "<w:tab/>" : "<w:br/>";
            continue;
          }
          // Two texts in three preserve their blanks. Unmarked ones are trimmed in the reading, so
          // their edge blanks exist in the markup but not in any original.
          const bool preserve = pick(3) != 0;
          std::string text;
          // Each word gets a leading blank with odds of one in three, and one text in three gets a
          // trailing blank.
          for (std::size_t w = 1 + pick(4); w > 0; --w) text += std::string(pick(3) ? "" : " ") + words[pick(std::size(words))];
          if (pick(3) == 0) text += " ";
          body += std::string("<") + element + (preserve ? " xml:space=\"preserve\">" : ">") + text + "</" + element + ">";
        }
        body += kind == 0 ? "</w:r></w:del>" : "</w:r>";
      }
      body += "</w:p>";
    }
    const std::string xml = doc(body);
    auto reading = docx_xml_text(xml);
    ASSERT_TRUE(reading) << reading.error();
    std::vector<DocxReplacement> rows;
    // Up to six rows are made, and only while the reading has at least two bytes. from lies in [0,
    // size-2] and to is 2 to 13 bytes further on, clamped to the size. Both are moved off UTF-8
    // continuation bytes, which have the form 10xxxxxx. For the reading "xé\n", with bytes 78 C3
    // A9 0A, a from of 2 lands on A9 and steps back to 1.
    for (std::size_t k = 1 + pick(6); k > 0 && reading->size() > 1; --k) {
      std::size_t from = pick(reading->size() - 1);
      while (from > 0 && (static_cast<unsigned char>((*reading)[from]) & 0xC0) == 0x80) --from;
      std::size_t to = std::min(reading->size(), from + 2 + pick(12));
      while (to < reading->size() && (static_cast<unsigned char>((*reading)[to]) & 0xC0) == 0x80) ++to;
      std::string original = reading->substr(from, to - from);
      // Tabs and breaks alone have no text to take a new one.
      if (original.find_first_not_of("\t\n") == std::string::npos) continue;
      rows.push_back({original, news[pick(std::size(news))]});
    }
    // Longer originals come first, and rows of equal length keep the order they were picked in.
    std::stable_sort(rows.begin(), rows.end(), [](const DocxReplacement& a, const DocxReplacement& b) {
      return a.original.size() > b.original.size();
    });
    auto out = redact_document_xml(xml, rows);
    ASSERT_TRUE(out) << out.error();
    // The failure context is the input markup followed by each row as [original] -> [replacement].
    std::string what = xml;
    for (const DocxReplacement& r : rows) what += "\n[" + r.original + "] -> [" + r.replacement + "]";
    auto after = docx_xml_text(*out);
    ASSERT_TRUE(after) << after.error() << "\n" << what;
    // A stretch over a paragraph's end keeps the end, and what followed the
    // stretch then follows it: an original holding a paragraph's end may
    // read again there (the export's own check refuses such a file).
    bool across_paragraphs = false;
    // across_paragraphs is set when any original holds a newline. split counts, over all
    // documents, the rows that hold a tab or a newline.
    for (const DocxReplacement& r : rows) {
      across_paragraphs |= r.original.find('\n') != std::string::npos;
      split += r.original.find_first_of("\t\n") != std::string::npos;
    }
    for (const DocxReplacement& r : rows) {
      // Rows crossing a newline are skipped only in a document where such rows exist; every other
      // row must be gone as a whole word.
      if (across_paragraphs && r.original.find('\n') != std::string::npos) continue;
      EXPECT_FALSE(stands_in(*after, r.original)) << "[" << r.original << "] in [" << *after << "]\n" << what;
    }
    // Apart from tabs, breaks and preserve attributes, the markup must be unchanged tag for tag.
    EXPECT_EQ(markup_of(*out), markup_of(xml)) << what;
    // Every 15th document goes through the full export, which gives 200 of the 3000 when none
    // fails.
    if (i % 15 == 0) {
      // The whole export agrees: nothing it reads back refuses it.
      std::vector<Redaction> approved_rows;
      for (const DocxReplacement& r : rows) approved_rows.push_back(approved(r.original, r.replacement));
      std::string package = test::build_zip({{.name = "word/document.xml", .data = xml, .method = 8}});
      const std::string path = test::temp_dir() + "/out.docx";
      Status s = redact_docx(as_bytes(package), approved_rows, path, true);
      // A refusal is accepted only when some row crossed a paragraph end; otherwise the export
      // must succeed.
      EXPECT_TRUE(s || (across_paragraphs && s.error().starts_with("Export refused: "))) << s.error() << "\n" << what;
      ++packages;
    }
    // Stops at the first failing document, so the output shows one case with its markup.
    if (HasFailure()) return;
  }
  // These floors make sure enough rows crossed a tab or break, and enough full exports ran, for
  // the checks above to mean something.
  EXPECT_GT(split, 300u);
  EXPECT_GT(packages, 150u);
}

}  // namespace
}  // namespace tarnel
