/*
 * Tests DOCX text extraction at two levels. docx_xml_text runs on a bare document.xml string and
 * is checked against a table of bodies with their expected text or error prefix. read_docx_text
 * runs on files written into a temporary directory and is checked for the one page it returns and
 * for errors that name the failing step. doc wraps each body in the document and body elements, so
 * each case states only paragraph markup.
 */
#include "document/docx_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zip_builder.hpp"

namespace tarnel {
namespace {

// Opening of the document and body elements in the WordprocessingML namespace; doc appends the
// matching closing tags after the body.
constexpr const char* kNs =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

std::string doc(const std::string& body) { return std::string(kNs) + body + "</w:body></w:document>"; }

// Each case pins one extraction rule. For example, "Hello " and " world" in two unmarked runs give
// "Helloworld", because each piece loses its edge blanks before the runs are joined. A preserved
// leading blank survives, giving "Hello world". Inner blanks, as in "a  b", are kept.
TEST(DocxXmlText, ExtractsTextByTheTokenRules) {
  struct Case {
    const char* what;
    std::string body;
    const char* text;
  } cases[] = {
      {"two paragraphs", "<w:p><w:r><w:t>First</w:t></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p>",
       "First\nSecond\n"},
      {"runs join, a preserved blank at an edge stays",
       "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> world</w:t></w:r></w:p>",
       "Hello world\n"},
      {"runs join, unmarked edges trimmed", "<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t> world</w:t></w:r></w:p>",
       "Helloworld\n"},
      {"inner space kept", "<w:p><w:r><w:t>  a  b  </w:t></w:r></w:p>", "a  b\n"},
      {"entities and references", "<w:p><w:r><w:t>A&amp;B &#169; &#x263A; &lt;&gt;&quot;&apos;</w:t></w:r></w:p>",
       "A&B \u00A9 \u263A <>\"'\n"},
      {"comments split pieces, each trimmed", "<w:p><w:r><w:t>Hel <!-- c --> lo</w:t></w:r></w:p>", "Hello\n"},
      {"CDATA is not collected", "<w:p><w:r><w:t>a<![CDATA[hidden]]>b</w:t></w:r></w:p>", "ab\n"},
      {"empty paragraph forms", "<w:p/><w:p></w:p><w:p><w:pPr/></w:p>", "\n\n"},
      {"empty t then field instruction",
       "<w:p><w:r><w:t/><w:instrText>PAGE</w:instrText></w:r><w:r><w:delText>gone</w:delText></w:r></w:p>",
       "\n"},
      {"tabs and breaks are characters", "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/><w:t>b</w:t></w:r></w:p>", "a\t\nb\n"},
      {"any prefix counts", "<w:p><a:p><a:t>x</a:t></a:p></w:p>", "x\n\n"},
      {"no paragraph", "<w:sectPr/>", ""},
      {"no t elements", "<w:p><w:r/></w:p><w:p></w:p>", "\n\n"},
      {"table cells give lines",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c2</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl>",
       "c1\nc2\n"},
  };
  // Every case must parse; its description is printed with the error so a failing row can be told
  // apart.
  for (const Case& c : cases) {
    auto text = docx_xml_text(doc(c.body));
    ASSERT_TRUE(text) << c.what << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.what;
  }
  // Bodies that must be refused, each paired with the start of the expected message.
  struct Bad {
    std::string body;
    const char* error;
  } bad[] = {
      {"<w:p><w:r><w:t>x</w:r></w:p>", "XML parse error: Expecting </w:t> found </w:r>"},
      // Not one of the five predefined entities, inside a run or in any
      // other character data: the whole part is refused.
      {"<w:p><w:r><w:t>keep</w:t></w:r><w:r><w:t>x&nbsp;y</w:t></w:r></w:p>",
       "XML parse error: unknown entity &nbsp; at offset 133"},
      {"<w:p><w:r><w:instrText>&bogus;</w:instrText></w:r></w:p>", "XML parse error: unknown entity &bogus;"},
      {"<w:p><w:r><w:t>AT&T</w:t></w:r></w:p>", "XML parse error: unterminated reference"},
      {"<w:p><w:r><w:t>&#xZZ;</w:t></w:r></w:p>", "XML parse error: malformed character reference"},
  };
  for (const Bad& b : bad) {
    auto text = docx_xml_text(doc(b.body));
    ASSERT_FALSE(text) << b.body;
    // rfind from position 0 returns 0 only when the message begins with the expected text, so
    // trailing detail such as an offset may follow.
    EXPECT_EQ(text.error().rfind(b.error, 0), 0u) << text.error();
  }
}

// Gives each test its own temporary directory; put writes bytes there and returns the path for
// read_docx_text to open.
class DocxFile : public ::testing::Test {
 protected:
  std::string dir = test::temp_dir();
  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    test::write_file(path, bytes);
    return path;
  }
};

// The same two-paragraph part is stored under each listed compression method in turn, and every
// one must yield a single page numbered 0 holding both paragraphs.
TEST_F(DocxFile, ReadsTheMainPartWithEveryMethod) {
  std::string xml = doc("<w:p><w:r><w:t>First</w:t></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p>");
  for (std::uint16_t method : {0, 8, 12, 93}) {
    // The file name is reused, so each iteration overwrites the previous archive.
    std::string path = put("m.docx", test::build_zip({
                                         {.name = "[Content_Types].xml", .data = "<Types/>"},
                                         {.name = "word/document.xml", .data = xml, .method = method},
                                     }));
    auto pages = read_docx_text(path);
    ASSERT_TRUE(pages) << method << ": " << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].page, 0u);
    EXPECT_EQ((*pages)[0].text, "First\nSecond\n") << method;
  }
}

// Each case fails at a different stage: opening the path, reading the archive, finding the main
// part, reading it, then parsing it. The expected prefix names that stage.
TEST_F(DocxFile, FailuresNameTheStepAndTheCause) {
  // The explicit length 10 keeps the embedded NUL bytes, where construction from a plain C string
  // would stop at the first one.
  std::string utf16 = std::string("\xFF\xFE<\0w\0/\0>\0", 10);
  // A directory and a FIFO are created at .docx paths, so opening must reject paths that are not
  // regular files.
  mkdir((dir + "/folder.docx").c_str(), 0700);
  mkfifo((dir + "/fifo.docx").c_str(), 0600);
  // The nomain archive stores word/Document.xml, so a failure to find the main part there shows
  // the lookup is case-sensitive.
  struct Case {
    std::string path;
    const char* message;  // expected prefix
  } cases[] = {
      {dir + "/missing.docx", "Failed to open DOCX: No such file or directory (os error 2)"},
      {dir + "/folder.docx", "Failed to open DOCX: "},
      {dir + "/fifo.docx", "Failed to open DOCX: not a regular file"},
      {put("text.docx", "just some text"), "Failed to read DOCX zip: invalid Zip archive: "},
      {put("nomain.docx", test::build_zip({{.name = "word/Document.xml", .data = doc("")}})),
       "Failed to find document.xml: specified file not found in archive"},
      {put("enc.docx", test::build_zip({{.name = "word/document.xml", .data = doc(""), .encrypted = true}})),
       "Failed to find document.xml: unsupported Zip archive: encrypted file"},
      {put("crc.docx", test::build_zip({{.name = "word/document.xml", .data = doc(""), .method = 8,
                                          .bad_crc = true}})),
       "Failed to read document.xml: invalid Zip archive: CRC-32 mismatch"},
      {put("utf16.docx", test::build_zip({{.name = "word/document.xml", .data = utf16}})),
       "Failed to read document.xml: stream did not contain valid UTF-8"},
      {put("bad.docx", test::build_zip({{.name = "word/document.xml", .data = doc("<w:p></w:t>")}})),
       "XML parse error: Expecting </w:p> found </w:t>"},
  };
  for (const Case& c : cases) {
    auto pages = read_docx_text(c.path);
    ASSERT_FALSE(pages) << c.path;
    EXPECT_EQ(pages.error().rfind(c.message, 0), 0u) << c.path << " gave " << pages.error();
  }
}

}  // namespace
}  // namespace tarnel
