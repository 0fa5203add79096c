// A letter as Word writes it, holding the structures the part search must
// read as readers do: a text box (the shape and its VML fallback), a moved
// paragraph, a tracked deletion inside a longer name, a hyphen that does not
// break, a decomposed name, an encoded link in a field code, a name and a
// capitalised word that longer words hold, and a stretch that ends inside a
// run whose rest begins with a blank. Its export is judged by readers that
// are not ours: Python's zipfile and minidom over every part
// (judge_export.py), and the office suite's own text conversion.
#include <gtest/gtest.h>

#include <cstdio>

#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// These are real namespace URIs, unlike the urn values in the part search cases, so the drawing
// and markup-compatibility handling sees them as a producer would write them. They are declared on
// both the document and header roots, and mc:Ignorable names only the w14 and wp14 prefixes that
// are declared here.
constexpr const char* kNamespaces =
    " xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:w10=\"urn:schemas-microsoft-com:office:word\""
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" mc:Ignorable=\"w14 wp14\"";

// run keeps the blanks at its edges through xml:space="preserve", while bare does not. The first
// paragraph pairs one of each, so a stretch ends inside a bare run whose remainder starts with a
// blank.
std::string run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string bare(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }

// The same content paragraph is written into both the shape's wps:txbx and the VML v:textbox, so
// the address is in document.xml twice and both copies must go.
std::string text_box(const std::string& text) {
  const std::string content = "<w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent>";
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"45720\" distB=\"45720\" "
         "distL=\"114300\" distR=\"114300\" simplePos=\"0\" relativeHeight=\"251659264\" behindDoc=\"0\" locked=\"0\" "
         "layoutInCell=\"1\" allowOverlap=\"1\" wp14:anchorId=\"1A2B3C4D\" wp14:editId=\"5E6F7A8B\">"
         "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>2286000</wp:posOffset>"
         "</wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
         "<wp:extent cx=\"2743200\" cy=\"457200\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapSquare "
         "wrapText=\"bothSides\"/><wp:docPr id=\"1\" name=\"Text Box 1\"/><wp:cNvGraphicFramePr/><a:graphic>"
         "<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
         "<wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2743200\" cy=\"457200\"/>"
         "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:schemeClr val=\"lt1\"/>"
         "</a:solidFill></wps:spPr><wps:txbx>" + content + "</wps:txbx><wps:bodyPr rot=\"0\" vert=\"horz\" "
         "wrap=\"square\" lIns=\"91440\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" anchor=\"t\" anchorCtr=\"0\">"
         "<a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
         "<mc:Fallback><w:pict><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
         "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
         "o:connecttype=\"rect\"/></v:shapetype><v:shape id=\"Text Box 1\" o:spid=\"_x0000_s1026\" "
         "type=\"#_x0000_t202\" style=\"position:absolute;margin-left:180pt;margin-top:0;width:216pt;height:36pt;"
         "z-index:251659264\" fillcolor=\"white [3201]\" strokeweight=\".5pt\"><v:textbox>" + content +
         "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// The package holds content types, the root relationships, the document's relationships that point
// rId2 at the header, and the two parts stored with method 8 (deflate). The sectPr's
// headerReference uses that same rId2. Each body paragraph carries one structure from the opening
// list.
std::string letter() {
  const std::string body =
      "<w:p>" + run("Dear John ") + bare("Smith and team,") + "</w:p>" +
      "<w:p>" + run("Reply to") + text_box("lukasz.zolkiewski@example.pl") + run(" by Friday.") + "</w:p>" +
      "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"10\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\"/></w:rPr></w:pPr>"
      "<w:moveFromRangeStart w:id=\"11\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\" w:name=\"move1\"/>"
      "<w:moveFrom w:id=\"12\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\">" + bare("Anna Nowak") +
      "</w:moveFrom><w:moveFromRangeEnd w:id=\"11\"/></w:p>"
      "<w:p>" + run("Signed: ") +
      "<w:moveToRangeStart w:id=\"13\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\" w:name=\"move1\"/>"
      "<w:moveTo w:id=\"14\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\">" + bare("Anna Nowak") +
      "</w:moveTo><w:moveToRangeEnd w:id=\"13\"/></w:p>" +
      "<w:p>" + run("Mr ") + "<w:del w:id=\"15\" w:author=\"Editor\" w:date=\"2024-05-02T10:00:00Z\"><w:r>"
      "<w:delText>Jane</w:delText></w:r></w:del>" + bare("John") + run(" Smith arrived.") + "</w:p>" +
      "<w:p>" + run("Ana Oliveira") + "<w:r><w:noBreakHyphen/></w:r>" + run("Santos and Peter Smithson stay.") + "</w:p>" +
      "<w:p>" + run("Client: Jose\u0301 Conceic\u0327a\u0303o") + "</w:p>" +
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK "
      "\"https://intranet.example.org/people/Alex%20Kowalczyk\" </w:instrText></w:r><w:r><w:fldChar "
      "w:fldCharType=\"separate\"/></w:r><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>Alex Kowalczyk</w:t>"
      "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>" +
      "<w:p>" + run("The AMENDMENT passed, AM.") + "</w:p>" +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" "
      "w:gutter=\"0\"/></w:sectPr>";
  const std::string document = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document") +
                               kNamespaces + "><w:body>" + body + "</w:body></w:document>";
  // The header holds the client name in decomposed form, so the composed [CLIENT] row must match
  // in a second part. The judge's spec expects "For [CLIENT]" in header1.xml.
  const std::string header = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:hdr") +
                             kNamespaces + "><w:p>" + run("For Jose\u0301 Conceic\u0327a\u0303o") + "</w:p></w:hdr>";
  return test::build_zip({
      {.name = "[Content_Types].xml",
       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
               "<Override PartName=\"/word/header1.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/></Types>"},
      {.name = "_rels/.rels",
       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
               "Target=\"word/document.xml\"/></Relationships>"},
      {.name = "word/_rels/document.xml.rels",
       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId2\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
               "Target=\"header1.xml\"/></Relationships>"},
      {.name = "word/document.xml", .data = document, .method = 8},
      {.name = "word/header1.xml", .data = header, .method = 8},
  });
}

// The id is the original text, so rows have distinct ids only as long as their originals differ.
// Every row built here has the same category and the status "approved".
Redaction approved(std::string original, std::string replacement) {
  Redaction r;
  r.id = original;
  r.original_text = std::move(original);
  r.replacement = std::move(replacement);
  r.category = "PersonName";
  r.status = "approved";
  return r;
}

// This returns a view over the string's own storage with no copy, so it is valid only while s
// lives. Each caller passes a local package that outlives the redact_docx call.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Only quote and backslash are escaped. None of the absent texts contain control characters, so
// the result is valid JSON for these inputs.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Whether `text` holds `word` with no letter or digit beside it where the
// word has one (ASCII is all these texts need on their edges).
bool stands(const std::string& text, const std::string& word) {
  // Any byte with the high bit set counts as a word character, so a UTF-8 letter touching the word
  // blocks a match the same way an ASCII letter or digit does. For example, "Smith" inside
  // "Smithson" is followed by 's', so it does not stand.
  auto wordy = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80) != 0; };
  // Each search restarts one byte after the previous hit, so overlapping occurrences are also
  // tried before returning false.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    // A neighbour is checked only at an end where the word itself has a word character, so a word
    // starting with "[" would stand after any byte.
    if ((at == 0 || !wordy(word.front()) || !wordy(text[at - 1])) &&
        (end == text.size() || !wordy(word.back()) || !wordy(text[end]))) {
      return true;
    }
  }
  return false;
}

class DocxStructuresExport : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, which holds the input, the export, the spec and
  // the office suite's profile and output.
  std::string dir = test::temp_dir();
  std::string in = dir + "/letter.docx";
  std::string out = dir + "/letter_redacted.docx";
  // The order of the rows puts the shorter "John Smith" row before the [MR] row. The expected
  // reading shows that the longer stretch still wins where it reads through the deletion: "[MR]
  // arrived." The [PS] row must not touch the longer surname, and that line stays "Peter Smithson
  // stay.".
  std::vector<Redaction> rows = {
      approved("John Smith", "[REDACTED NAME]"),
      approved("lukasz.zolkiewski@example.pl", "[EMAIL]"),
      approved("Anna Nowak", "[N]"),
      approved("Mr John Smith", "[MR]"),
      approved("John", "[J]"),
      approved("Jane", "[JANE]"),
      approved("Oliveira-Santos", "[OS]"),
      approved("Jos\u00e9 Concei\u00e7\u00e3o", "[CLIENT]"),
      approved("Alex Kowalczyk", "[AK]"),
      approved("Peter Smith", "[PS]"),
      approved("AM", "[X]"),
  };
  // Texts no reader may find once the export is done (as whole words).
  std::vector<std::string> absent = {"John",   "Smith", "lukasz",   "zolkiewski", "Anna",    "Nowak",
                                     "Jane",   "Oliveira", "Jos\u00e9", "Concei\u00e7\u00e3o", "Alex", "Kowalczyk",
                                     "AM"};
};

TEST_F(DocxStructuresExport, TheReviewReadsEachTextOnceAndTheExportLeavesNone) {
  const std::string package = letter();
  test::write_file(in, package);
  // Element 0 is expected to hold the body's whole reading. It shows the text box on its own line,
  // the moved-from paragraph as an empty line, and the deleted name left out.
  auto pages = read_docx_text(in);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ((*pages)[0].text,
            "Dear John Smith and team,\nReply to\nlukasz.zolkiewski@example.pl\n by Friday.\n\nSigned: Anna Nowak\n"
            "Mr John Smith arrived.\nAna Oliveira-Santos and Peter Smithson stay.\n"
            "Client: Jose\u0301 Conceic\u0327a\u0303o\nAlex Kowalczyk\nThe AMENDMENT passed, AM.\n");

  // The export is built from the in-memory package rather than the file written above, and it is
  // written to out.
  Status s = redact_docx(as_bytes(package), rows, out, true);
  ASSERT_TRUE(s) << s.error();
  auto after = read_docx_text(out);
  ASSERT_TRUE(after) << after.error();
  // Each structure's text is compared with its replacement in this reading. The deleted "[JANE]"
  // is left out of it, and the spec below checks it in the part itself.
  EXPECT_EQ((*after)[0].text,
            "Dear [REDACTED NAME] and team,\nReply to\n[EMAIL]\n by Friday.\n\nSigned: [N]\n[MR] arrived.\n"
            "Ana [OS] and Peter Smithson stay.\nClient: [CLIENT]\n[AK]\nThe AMENDMENT passed, [X].\n");

  // The spec lists the texts that no part may contain and, for each part, the texts it must
  // contain. The judge script reads the export with the spec, and only exit status 0 passes, with
  // its log shown otherwise.
  std::string spec = "{\"absent\":[";
  for (std::size_t i = 0; i < absent.size(); ++i) spec += (i ? "," : "") + json_text(absent[i]);
  // The present texts cover what the reading cannot show: the replaced deleted text "[JANE]" and
  // the link, whose %20 escape means the replacement is written encoded as %5BAK%5D.
  spec += "],\"present\":{\"word/document.xml\":[\"Dear [REDACTED NAME] and team,\",\"[EMAIL]\",\"[N]\",\"[JANE]\","
          "\"Peter Smithson stay.\",\"The AMENDMENT passed, [X].\",\"https://intranet.example.org/people/%5BAK%5D\"],"
          "\"word/header1.xml\":[\"For [CLIENT]\"]}}";
  test::write_file(dir + "/spec.json", spec);
  std::string log;
  EXPECT_EQ(test::run_command("/usr/bin/python3 " TARNEL_SOURCE_DIR "/tests/docx/judge_export.py " + out + " " + dir +
                                  "/spec.json",
                              &log),
            0)
      << log;
}

// A name whose letters mix the composed and the decomposed forms matches
// neither form the search looks for; the read-back, which compares composed
// texts, refuses the file.
TEST_F(DocxStructuresExport, ANameOfMixedFormsRefusesTheExport) {
  // The package holds only document.xml. Its name mixes forms: the first accented letter is
  // precomposed and the rest are decomposed, so neither form of the approved row matches as a
  // whole.
  const std::string package = test::build_zip(
      {{.name = "word/document.xml",
        .data = std::string("<w:document") + kNamespaces + "><w:body><w:p>" + run("Client: Jos\u00e9 Conceic\u0327a\u0303o") +
                "</w:p></w:body></w:document>",
        .method = 8}});
  Status s = redact_docx(as_bytes(package), {approved("Jos\u00e9 Concei\u00e7\u00e3o", "[CLIENT]")}, out, true);
  ASSERT_FALSE(s);
  // The expected message counts one approved text that could still be read after the read-back
  // step.
  EXPECT_TRUE(s.error().starts_with("Export refused: 1 approved text would still be readable")) << s.error();
  // test -e exits nonzero when the path does not exist, so this expects that no file was left at
  // out.
  EXPECT_NE(test::run_command("test -e " + out), 0) << "the refused file stays";
}

TEST_F(DocxStructuresExport, TheOfficeSuiteShowsNoApprovedText) {
  // command -v exits nonzero when soffice is not on the PATH, and the test is then skipped rather
  // than failed.
  if (test::run_command("command -v soffice") != 0) GTEST_SKIP() << "the office suite is not installed";
  const std::string package = letter();
  Status s = redact_docx(as_bytes(package), rows, out, true);
  ASSERT_TRUE(s) << s.error();
  std::string log;
  // HOME and UserInstallation point into the temporary directory, so the conversion runs with a
  // fresh profile there. timeout limits it to 300 seconds. The text file takes the export's base
  // name, which is why letter_redacted.txt is read next.
  ASSERT_EQ(test::run_command("cd " + dir + " && HOME=" + dir + " timeout 300 soffice -env:UserInstallation=file://" +
                                  dir + "/profile --headless --convert-to \"txt:Text (encoded):UTF8\" --outdir " + dir + " " + out,
                              &log),
            0)
      << log;
  const std::string text = test::read_file(dir + "/letter_redacted.txt");
  // An empty conversion would make every absence check below pass, so the test requires some text
  // first.
  ASSERT_FALSE(text.empty()) << log;
  // Each absent text is checked as a whole word with stands, so "AM" inside "AMENDMENT" and
  // "Smith" inside "Smithson" do not count as found.
  for (const std::string& a : absent) EXPECT_FALSE(stands(text, a)) << a << " in:\n" << text;
  // These are kept texts that the conversion must still show, confirming that replacements landed
  // and that longer words next to approved texts were left alone.
  for (const char* kept : {"Dear [REDACTED NAME] and team,", "Signed: [N]", "Peter Smithson stay.",
                           "The AMENDMENT passed, [X]."}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " not in:\n" << text;
  }
}

}  // namespace
}  // namespace tarnel
