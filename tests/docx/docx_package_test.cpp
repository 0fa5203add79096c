// The export over a whole package as word processors write it: parts found
// by their relationships whatever their names, bound content controls and
// their stores, shown attributes, document properties, charts and SmartArt,
// embedded packages and alternative chunks, and what cannot be rewritten.
// Outputs are judged by outside readers: Python's zipfile, minidom and
// html.parser (find_texts.py), and LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>

#include "document/docx_embedded.hpp"
#include "document/docx_package.hpp"
#include "document/docx_readback.hpp"
#include "document/docx_redactor.hpp"
#include "platform/zip/zip_reader.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// WordprocessingML main namespace, bound to w: in every word part built here.
const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Namespace of relationship references such as r:id and r:embed.
const std::string kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Namespace of the relationship parts themselves.
const std::string kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Declaration that opens most parts built here. It ends in CRLF, so the byte-for-byte checks also
// cover a line ending other than a bare newline.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

struct Entry {
  std::string name, data;
};

// Builds an archive with each entry deflated (method 8), in the given order. Its result also
// serves as the bytes of an entry nested in another package.
std::string zip(const std::vector<Entry>& entries) {
  std::vector<test::BuilderEntry> built;
  for (const Entry& e : entries) built.push_back({.name = e.name, .data = e.data, .method = 8});
  return test::build_zip(built);
}

// Views a string's bytes without copying. The string must outlive the span, which holds for
// temporaries used within one full expression.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A relationship part: (id, type's last segment, target, external).
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string, bool>>& list) {
  std::string out = kDecl + "<Relationships xmlns=\"" + kRelNs + "\">";
  for (const auto& [id, type, target, external] : list) {
    // Chooses the base from the type's last segment. customXmlProps and people share one base,
    // core-properties takes the package metadata base, and every other type takes the
    // officeDocument base; for example, header becomes the officeDocument base followed by header.
    const std::string base = type == "customXmlProps" || type == "people"
                                 ? "http://schemas.microsoft.com/office/2011/relationships/"
                             : type == "core-properties"
                                 ? "http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                                 : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The target is pasted as given, so a query's separator must arrive already escaped as &amp;.
    // TargetMode is written only for external targets.
    out += "<Relationship Id=\"" + id + "\" Type=\"" + base + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

// A run whose text keeps its blanks; `text` is pasted unescaped.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

// Item ID that the client controls bind to; itemProps1.xml declares it for the custom XML item.
const std::string kStoreId = "{6B2C9A7E-1F3D-4C55-9E0A-2D8F6A1B3C4D}";
// Store ID on the author control, whose path points into the core properties. No itemProps part in
// these packages declares it.
const std::string kCoreStoreId = "{6C3FF380-2589-4cd8-A15A-1DA4A1C1A3C1}";

// A small workbook, as a chart keeps its data.
std::string workbook(const std::string& name) {
  // A minimal spreadsheet. Cell A1 refers to shared string 0, which is `name`, and the core
  // properties name it as creator, so an embedded copy holds the name in two parts of a nested
  // archive.
  return zip({
      {"[Content_Types].xml",
       kDecl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/"
               "sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
               "sharedStrings+xml\"/></Types>"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
      {"xl/workbook.xml", kDecl + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              kR + "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml", false},
                                           {"rId2", "sharedStrings", "sharedStrings.xml", false}})},
      {"xl/worksheets/sheet1.xml",
       kDecl + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
               "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c></row></sheetData></worksheet>"},
      {"xl/sharedStrings.xml", kDecl + "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                       "count=\"1\" uniqueCount=\"1\"><si><t>" + name + "</t></si></sst>"},
      {"docProps/core.xml", kDecl + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
                                    "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                    "<dc:creator>" + name + "</dc:creator></cp:coreProperties>"},
  });
}

// A package with only content types, root relationships and a main part wrapping `body`. It is
// used as an inner package and for one-part tests.
std::string small_docx(const std::string& body) {
  return zip({
      {"[Content_Types].xml", kDecl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "word/document.xml", false}})},
      {"word/document.xml", kDecl + "<w:document xmlns:w=\"" + kW + "\"><w:body>" + body + "</w:body></w:document>"},
  });
}

// "José Conceição" written decomposed, as some tools save it.
const std::string kJoseNfd = "Jose\xCC\x81 Concei\x63\xCC\xA7\x61\xCC\x83o";

// A package that holds personal data in every place the export covers.
std::vector<Entry> word_package() {
  // Declares every prefix the body below uses, so the main part parses as namespaced XML.
  const std::string ns = " xmlns:w=\"" + kW + "\" xmlns:r=\"" + kR +
                         "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
                         "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                         "xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"";
  // The body in document order; each segment's own comment says what it adds. The Ref control
  // holds no approved text and must keep its binding, while the other controls' texts are
  // replaced.
  const std::string body =
      // A client field bound to the custom XML item, and the author bound to the core properties.
      "<w:sdt><w:sdtPr><w:alias w:val=\"Client\"/><w:dataBinding w:prefixMappings=\"xmlns:ns0='urn:tarnel:client'\" "
      "w:xpath=\"/ns0:client[1]/ns0:name[1]\" w:storeItemID=\"" + kStoreId + "\"/><w:text/></w:sdtPr><w:sdtContent>" +
      para(run("Client: ") + run("Alex Kowalczyk")) + "</w:sdtContent></w:sdt>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Author: </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val=\"Author\"/>"
      "<w:dataBinding w:prefixMappings=\"xmlns:ns0='http://purl.org/dc/elements/1.1/' xmlns:ns1='http://schemas."
      "openxmlformats.org/package/2006/metadata/core-properties'\" w:xpath=\"/ns1:coreProperties[1]/ns0:creator[1]\" "
      "w:storeItemID=\"" + kCoreStoreId + "\"/><w:text/></w:sdtPr><w:sdtContent>" + run("Magdalena Oberhausen") +
      "</w:sdtContent></w:sdt></w:p>"
      // A bound control without personal data keeps its binding.
      "<w:sdt><w:sdtPr><w:dataBinding w:prefixMappings=\"xmlns:ns0='urn:tarnel:client'\" "
      "w:xpath=\"/ns0:client[1]/ns0:ref[1]\" w:storeItemID=\"" + kStoreId +
      "\"/></w:sdtPr><w:sdtContent>" + para(run("Ref 2024-17")) + "</w:sdtContent></w:sdt>"
      // A tracked insertion, a comment, a decomposed name.
      "<w:p><w:ins w:id=\"1\" w:author=\"Magdalena Oberhausen\" w:date=\"2024-05-02T10:00:00Z\">" + run("Signed.") +
      "</w:ins><w:commentRangeStart w:id=\"0\"/>" + run("Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o agreed") +
      "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
      // An image with alt text.
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"100\" cy=\"100\"/><wp:docPr id=\"1\" name=\"Picture 1\" "
      "descr=\"Photo of Alex Kowalczyk\" title=\"Alex Kowalczyk\"/><a:graphic><a:graphicData uri=\"http://schemas."
      "openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"image1.png\" "
      "descr=\"Photo of Alex Kowalczyk\"/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId20\"/></pic:blipFill>"
      "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"
      // Links: an encoded intranet page, a mail address, a query, a tooltip.
      "<w:p><w:hyperlink r:id=\"rId30\" w:tooltip=\"Profile of Alex%20Kowalczyk\">" + run("profile") +
      "</w:hyperlink><w:hyperlink r:id=\"rId31\">" + run("mail") + "</w:hyperlink><w:hyperlink r:id=\"rId32\">" +
      run("form") + "</w:hyperlink></w:p>"
      // A chart.
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"2\" name=\"Chart 1\"/><a:graphic><a:graphicData uri=\"http://"
      "schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"rId40\"/></a:graphicData></a:graphic>"
      "</wp:inline></w:drawing></w:r></w:p>"
      // A legacy text form field.
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Text1\"/><w:enabled/><w:textInput>"
      "<w:default w:val=\"Alex Kowalczyk\"/></w:textInput></w:ffData></w:fldChar></w:r><w:r><w:instrText "
      "xml:space=\"preserve\"> FORMTEXT </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
      run("Alex Kowalczyk") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      // Chunks brought in whole, and an OLE object.
      "<w:altChunk r:id=\"rId50\"/><w:altChunk r:id=\"rId51\"/>"
      "<w:p><w:r><w:object><w:objectEmbed r:id=\"rId60\" w:progId=\"Package\"/></w:object></w:r></w:p>"
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rId10\"/><w:titlePg/></w:sectPr>";
  const std::string document = kDecl + "<w:document" + ns + "><w:body>" + body + "</w:body></w:document>";

  // Prefix for DrawingML text, used by the chart and both diagram parts.
  const std::string drawing_ns = " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
  // Relationship targets show each way of naming a part: relative to the source's folder, climbing
  // with .., and absolute from the package root, as the diagram drawing is. The links keep
  // approved texts encoded: %20 for a blank, %40 for the address's at sign, and + for blanks in a
  // query. The header's name is not headerN.xml, so only its relationship tells what it is, and no
  // relationship reaches word/foo.xml.
  return {
      {"[Content_Types].xml",
       kDecl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
               "ContentType=\"image/png\"/><Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-"
               "officedocument.oleObject\"/><Default Extension=\"xlsx\" ContentType=\"application/vnd.openxmlformats-"
               "officedocument.spreadsheetml.sheet\"/><Default Extension=\"htm\" ContentType=\"text/html\"/>"
               "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
               "wordprocessingml.document.main+xml\"/><Override PartName=\"/word/pageHeaderFirst.xml\" ContentType=\""
               "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/><Override PartName=\"/word/"
               "afchunk2.docx\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document\"/>"
               "</Types>"},
      {"_rels/.rels", rels({{"rId3", "extended-properties", "docProps/app.xml", false},
                            {"rId2", "core-properties", "docProps/core.xml", false},
                            {"rId1", "officeDocument", "word/document.xml", false},
                            {"rId4", "custom-properties", "docProps/custom.xml", false}})},
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       rels({{"rId10", "header", "pageHeaderFirst.xml", false},
             {"rId11", "comments", "comments.xml", false},
             {"rId12", "glossaryDocument", "glossary/document.xml", false},
             {"rId13", "people", "people.xml", false},
             {"rId14", "customXml", "../customXml/item1.xml", false},
             {"rId20", "image", "media/image1.png", false},
             {"rId30", "hyperlink", "https://intranet.example.org/people/Alex%20Kowalczyk", true},
             {"rId31", "hyperlink", "mailto:jose.muller%40example.org", true},
             {"rId32", "hyperlink", "https://forms.example.org/apply?name=Mr+John+Smith&amp;x=1", true},
             {"rId40", "chart", "charts/chart1.xml", false},
             {"rId41", "diagramData", "diagrams/data1.xml", false},
             {"rId42", "diagramDrawing", "/word/diagrams/drawing1.xml", false},
             {"rId50", "aFChunk", "afchunk.htm", false},
             {"rId51", "aFChunk", "afchunk2.docx", false},
             {"rId60", "oleObject", "embeddings/oleObject1.bin", false}})},
      {"word/pageHeaderFirst.xml", kDecl + "<w:hdr xmlns:w=\"" + kW + "\">" +
                                       para(run("Case of ") + "<w:r><w:t>Alex </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                                                              "<w:t>Kowalczyk</w:t></w:r>") + "</w:hdr>"},
      {"word/comments.xml", kDecl + "<w:comments xmlns:w=\"" + kW + "\"><w:comment w:id=\"0\" w:author=\"" + kJoseNfd +
                                    "\" w:date=\"2024-05-02T10:00:00Z\" w:initials=\"MO\">" +
                                    para(run("Check with John Smith")) + "</w:comment></w:comments>"},
      {"word/people.xml", kDecl + "<w15:people xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\">"
                                  "<w15:person w15:author=\"Magdalena Oberhausen\"><w15:presenceInfo w15:providerId="
                                  "\"None\" w15:userId=\"Magdalena Oberhausen\"/></w15:person></w15:people>"},
      {"word/glossary/document.xml",
       kDecl + "<w:glossaryDocument xmlns:w=\"" + kW + "\"><w:docParts><w:docPart><w:docPartPr><w:name w:val=\"Sig\"/>"
               "</w:docPartPr><w:docPartBody>" + para(run("Yours, Alex Kowalczyk")) +
           "</w:docPartBody></w:docPart></w:docParts></w:glossaryDocument>"},
      {"word/charts/chart1.xml",
       kDecl + "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"" + drawing_ns +
           " xmlns:r=\"" + kR + "\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Hours of Alex Kowalczyk</a:t></a:r>"
           "</a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx><c:strRef><c:f>Sheet1!$A$1</c:f>"
           "<c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Alex Kowalczyk</c:v></c:pt></c:strCache></c:strRef>"
           "</c:tx></c:ser></c:barChart></c:plotArea></c:chart><c:externalData r:id=\"rId1\"/></c:chartSpace>"},
      {"word/charts/_rels/chart1.xml.rels",
       rels({{"rId1", "package", "../embeddings/Microsoft_Excel_Worksheet.xlsx", false}})},
      {"word/embeddings/Microsoft_Excel_Worksheet.xlsx", workbook("Alex Kowalczyk")},
      {"word/diagrams/data1.xml",
       kDecl + "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"" + drawing_ns +
           "><dgm:ptLst><dgm:pt modelId=\"{1}\"><dgm:t><a:bodyPr/><a:p><a:r><a:t>Magdalena Oberhausen</a:t></a:r>"
           "</a:p></dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>"},
      {"word/diagrams/drawing1.xml",
       kDecl + "<dsp:drawing xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\"" + drawing_ns +
           "><dsp:spTree><dsp:sp><dsp:txBody><a:p><a:r><a:t>Magdalena Oberhausen</a:t></a:r></a:p></dsp:txBody>"
           "</dsp:sp></dsp:spTree></dsp:drawing>"},
      {"word/afchunk.htm", "<html><head><meta charset=\"utf-8\"><title>Notes on Alex Kowalczyk</title></head><body>"
                           "<p class=\"x\" title=\"Jos&eacute; Concei&ccedil;&atilde;o\">Met <b>Jos&#233; Concei&#xE7;"
                           "&#227;o</b> &amp; Alex&nbsp;Kowalczyk.</p><!-- from John Smith --></body></html>"},
      {"word/afchunk2.docx", small_docx(para(run("Inner note on Alex Kowalczyk")))},
      // An OLE package holding no personal data.
      {"word/embeddings/oleObject1.bin", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(64, '\0')},
      {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"customXml/item1.xml", kDecl + "<client xmlns=\"urn:tarnel:client\" owner=\"Magdalena Oberhausen\"><name>Alex "
                                      "Kowalczyk</name><ref>Ref 2024-17</ref></client>"},
      {"customXml/itemProps1.xml",
       kDecl + "<ds:datastoreItem ds:itemID=\"" + kStoreId + "\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/"
               "2006/customXml\"><ds:schemaRefs><ds:schemaRef ds:uri=\"urn:tarnel:client\"/></ds:schemaRefs>"
               "</ds:datastoreItem>"},
      {"customXml/_rels/item1.xml.rels", rels({{"rId1", "customXmlProps", "itemProps1.xml", false}})},
      {"docProps/core.xml",
       kDecl + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Agreement with Alex Kowalczyk</dc:title>"
               "<dc:subject>Alex Kowalczyk</dc:subject><dc:creator>Magdalena Oberhausen</dc:creator><cp:keywords>"
               "Alex Kowalczyk</cp:keywords><dc:description>For John Smith</dc:description><cp:lastModifiedBy>"
               "Magdalena Oberhausen</cp:lastModifiedBy></cp:coreProperties>"},
      {"docProps/app.xml", kDecl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-"
                                   "properties\"><Manager>John Smith</Manager><Company>Kowalczyk Consulting</Company>"
                                   "</Properties>"},
      {"docProps/custom.xml",
       kDecl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
               "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><property fmtid=\"{D5CDD505"
               "-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Client\"><vt:lpwstr>Alex Kowalczyk</vt:lpwstr></property>"
               "</Properties>"},
      // No relationship reaches this one.
      {"word/foo.xml", kDecl + "<notes><n>Alex Kowalczyk</n></notes>"},
  };
}

// id is copied from original before original is moved into original_text. In the other order, id
// would get a moved-from string.
Redaction approved(std::string original, std::string replacement, std::string category = "PersonName") {
  Redaction r;
  r.id = original;
  r.original_text = std::move(original);
  r.replacement = std::move(replacement);
  r.category = std::move(category);
  r.status = "approved";
  return r;
}

// Each text the export must remove. The third is written composed here, while the comment author
// kJoseNfd holds it decomposed, so matching must treat both forms alike. The last, a surname
// alone, also reaches the name outside the full form, as in the company entry of the extended
// properties.
const std::vector<std::string> kApproved = {"Alex Kowalczyk", "Magdalena Oberhausen", "Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o",
                                            "jose.muller@example.org", "John Smith", "Kowalczyk"};

// Every approved text maps to the same replacement, which holds none of them, so the outside
// reader can be told to skip it as a label.
std::vector<Redaction> rows() {
  std::vector<Redaction> out;
  for (const std::string& t : kApproved) out.push_back(approved(t, "[REDACTED NAME]"));
  return out;
}

// Reads one entry from archive bytes in memory. A missing entry records a failure and yields an
// empty string, which then fails the caller's comparison.
std::string entry_of(const std::string& bytes, const std::string& name) {
  auto archive = ZipReader::open(bytes);
  EXPECT_TRUE(archive) << archive.error();
  auto index = archive->locate(name);
  EXPECT_TRUE(index) << name;
  return index ? *archive->read(*index) : std::string();
}

class DocxPackageExport : public ::testing::Test {
 protected:
  std::string dir = test::temp_dir();
  std::string out = dir + "/package_redacted.docx";

  // find_texts.py's findings in `path` for the approved texts.
  std::string outside_findings(const std::string& path, const std::vector<std::string>& labels = {}) {
    std::string texts, label_lines;
    for (const std::string& t : kApproved) texts += t + "\n";
    for (const std::string& l : labels) label_lines += l + "\n";
    // The script takes the texts and the labels as files, one per line, and both files are
    // rewritten for each call.
    test::write_file(dir + "/texts.txt", texts);
    test::write_file(dir + "/labels.txt", label_lines);
    std::string log;
    // TARNEL_SOURCE_DIR is a string literal joined at compile time. Only the printed findings are
    // returned and the exit status is ignored; an empty log is what an export with nothing left
    // must give.
    test::run_command("/usr/bin/python3 " TARNEL_SOURCE_DIR "/tests/docx/find_texts.py " + path + " " + dir +
                          "/texts.txt " + dir + "/labels.txt",
                      &log);
    return log;
  }
};

TEST(DocxPackageWalk, TargetsResolveAsThePackageRulesSay) {
  // source is the part holding the relationship, empty for the package's root relationships. part
  // is the resolved name, or nullopt when the target is not a part of this package.
  struct Case {
    const char* source;
    const char* target;
    std::optional<std::string> part;
  } cases[] = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word/charts/chart1.xml", "../embeddings/a.xlsx", "word/embeddings/a.xlsx"},
      {"word/document.xml", "/word/diagrams/drawing1.xml", "word/diagrams/drawing1.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"word/document.xml", "./my%20header.xml", "word/my header.xml"},
      {"word/document.xml", "../../outside.xml", std::nullopt},
      {"word/document.xml", "https://example.org/x.xml", std::nullopt},
      {"word/document.xml", "mailto:a@b.org", std::nullopt},
      {"word/document.xml", "#_Toc1", std::nullopt},
  };
  // Traced: media/image1.png from word/document.xml resolves against word/, and ../embeddings from
  // word/charts climbs back to word/. A leading slash starts at the root, and ./my%20header.xml
  // drops ./ and decodes the blank. ../../outside.xml climbs above the root; URLs, mail addresses
  // and bookmarks are not parts.
  for (const Case& c : cases) EXPECT_EQ(resolve_part_target(c.source, c.target), c.part) << c.target;

  // Builds and opens the full package to check how each part is classed.
  const std::string bytes = zip(word_package());
  auto archive = ZipReader::open(bytes);
  ASSERT_TRUE(archive);
  auto package = read_docx_package(*archive);
  ASSERT_TRUE(package) << package.error();
  // Returns a part's kind, whether a relationship reaches it, and whether it is a relationship
  // part. A name not in the package fails the test and returns a neutral tuple.
  auto kind = [&](const std::string& name) {
    for (const DocxPart& p : package->parts) {
      if (p.name == name) return std::make_tuple(p.kind, p.reached, p.relationships);
    }
    ADD_FAILURE() << name;
    return std::make_tuple(DocxPartKind::Opaque, false, false);
  };
  using K = DocxPartKind;
  // The header is found through its relationship whatever its name. So are the diagram drawing,
  // reached by an absolute target, and the item properties, reached from the custom XML item's
  // relationship part.
  EXPECT_EQ(kind("word/pageHeaderFirst.xml"), std::make_tuple(K::Xml, true, false));
  EXPECT_EQ(kind("word/diagrams/drawing1.xml"), std::make_tuple(K::Xml, true, false));
  EXPECT_EQ(kind("customXml/itemProps1.xml"), std::make_tuple(K::Xml, true, false));
  // A relationship part is marked as such and counts as unreached.
  EXPECT_EQ(kind("word/charts/_rels/chart1.xml.rels"), std::make_tuple(K::Xml, false, true));
  // Embedded archives are Package whatever their extension, and so is the embedded .bin object.
  EXPECT_EQ(kind("word/embeddings/Microsoft_Excel_Worksheet.xlsx"), std::make_tuple(K::Package, true, false));
  EXPECT_EQ(kind("word/afchunk2.docx"), std::make_tuple(K::Package, true, false));
  EXPECT_EQ(kind("word/afchunk.htm"), std::make_tuple(K::Html, true, false));
  EXPECT_EQ(kind("word/embeddings/oleObject1.bin"), std::make_tuple(K::Package, true, false));
  EXPECT_EQ(kind("word/media/image1.png"), std::make_tuple(K::Opaque, true, false));
  // foo.xml is Xml by content even though nothing reaches it. The export test below still expects
  // no approved text in it afterwards.
  EXPECT_EQ(kind("word/foo.xml"), std::make_tuple(K::Xml, false, false));
  // What a customXml relationship reaches is a data store; its properties are not.
  for (const DocxPart& p : package->parts) EXPECT_EQ(p.data_store, p.name == "customXml/item1.xml") << p.name;
}

// Exports the package built above and judges the result three ways: the outside reader's findings,
// the written parts themselves, and the text the office suite shows after conversion.
TEST_F(DocxPackageExport, EveryPlaceAReaderSeesIsRedacted) {
  const std::vector<Entry> entries = word_package();
  const std::string source = zip(entries);
  // The outside reader sees every approved text in the source.
  test::write_file(dir + "/in.docx", source);
  // Baseline: the outside reader must find approved text in every listed place before the export,
  // so an empty report afterwards shows the texts were removed rather than missed. Places inside
  // nested archives are named through the outer entry.
  const std::string found_before = outside_findings(dir + "/in.docx");
  for (const char* place : {"word/pageHeaderFirst.xml", "word/glossary/document.xml", "word/charts/chart1.xml",
                            "Microsoft_Excel_Worksheet.xlsx/xl/sharedStrings.xml", "word/diagrams/data1.xml",
                            "word/diagrams/drawing1.xml", "customXml/item1.xml", "docProps/core.xml",
                            "docProps/app.xml", "docProps/custom.xml", "word/afchunk.htm",
                            "word/afchunk2.docx/word/document.xml", "word/comments.xml", "word/people.xml",
                            "word/_rels/document.xml.rels", "word/foo.xml"}) {
    EXPECT_NE(found_before.find(place), std::string::npos) << place << "\n" << found_before;
  }

  Status s = redact_docx(as_bytes(source), rows(), out, true);
  ASSERT_TRUE(s) << s.error();
  // The replacement is passed as a label, and with it the reader must report nothing in any part.
  EXPECT_EQ(outside_findings(out, {"[REDACTED NAME]"}), "");

  const std::string written = test::read_file(out);
  // The bound controls that changed lost their binding; the other kept it.
  const std::string main = entry_of(written, "word/document.xml");
  // Neither the core-properties store ID nor the client name path remains, because both bindings
  // sat on controls whose text changed.
  EXPECT_EQ(main.find("w:storeItemID=\"" + kCoreStoreId + "\""), std::string::npos) << main;
  EXPECT_EQ(main.find("ns0:name[1]"), std::string::npos) << main;
  // The Ref control holds no approved text, so its binding stays as written.
  EXPECT_NE(main.find("w:xpath=\"/ns0:client[1]/ns0:ref[1]\""), std::string::npos) << main;
  // Only the dataBinding element is taken out of the client control's properties, so the alias and
  // the text marker end up side by side.
  EXPECT_NE(main.find("<w:alias w:val=\"Client\"/><w:text/>"), std::string::npos) << main;
  // Targets get the new text percent-encoded, wherever the old one was.
  const std::string links = entry_of(written, "word/_rels/document.xml.rels");
  // Each target gets %5B, %5D and %20. The intranet path had its blank encoded and the mail
  // address its at sign. The form query wrote blanks as +, and that + stays before the name, with
  // the &amp; separator kept.
  for (const char* target : {"https://intranet.example.org/people/%5BREDACTED%20NAME%5D",
                             "mailto:%5BREDACTED%20NAME%5D", "https://forms.example.org/apply?name=Mr+%5BREDACTED%20NAME%5D&amp;x=1"}) {
    EXPECT_NE(links.find(std::string("Target=\"") + target + "\""), std::string::npos) << target << "\n" << links;
  }
  // The tooltip gets the encoded form because its original was written with %20. The attribute
  // test below shows a plain tooltip staying plain.
  EXPECT_NE(main.find("w:tooltip=\"Profile of %5BREDACTED%20NAME%5D\""), std::string::npos) << main;
  // The tracked insertion's author takes the new text as is, with no encoding.
  EXPECT_NE(main.find("w:author=\"[REDACTED NAME]\""), std::string::npos);
  // The HTML chunk's title is rewritten inside the chunk's own markup.
  EXPECT_NE(entry_of(written, "word/afchunk.htm").find("<title>Notes on [REDACTED NAME]</title>"), std::string::npos);
  // What holds no approved text is kept byte for byte.
  for (const Entry& e : entries) {
    // These entries hold no approved text, so each must keep its bytes: the root relationships,
    // the content types, the item properties, the chart's relationship part, the image and the
    // object.
    if (e.name == "[Content_Types].xml" || e.name == "_rels/.rels" || e.name.starts_with("word/media/") ||
        e.name == "customXml/itemProps1.xml" || e.name.ends_with(".bin") || e.name == "word/charts/_rels/chart1.xml.rels") {
      EXPECT_EQ(entry_of(written, e.name), e.data) << e.name;
    }
  }

  // LibreOffice fills the bound controls from their stores when it opens
  // the file: it shows the replacement, and no approved text.
  std::string log;
  // The office suite runs headless with its profile and HOME inside the temporary directory, so it
  // neither reads nor writes the user's settings. timeout ends a hung conversion after 300
  // seconds.
  ASSERT_EQ(test::run_command("cd " + dir + " && HOME=" + dir + " timeout 300 soffice -env:UserInstallation=file://" +
                                  dir + "/profile --headless --convert-to txt:Text --outdir " + dir + "/txt " + out,
                              &log),
            0)
      << log;
  // The conversion names its output after the input's base name.
  const std::string text = test::read_file(dir + "/txt/package_redacted.txt");
  EXPECT_NE(text.find("Client: [REDACTED NAME]"), std::string::npos) << text;
  EXPECT_NE(text.find("Author: [REDACTED NAME]"), std::string::npos) << text;
  for (const std::string& t : kApproved) EXPECT_EQ(text.find(t), std::string::npos) << t << " in\n" << text;
  // Beyond whole approved texts, no surname and no start of the accented name may appear either; a
  // control refilled from a stale store would show them.
  for (const char* piece : {"Kowalczyk", "Oberhausen", "Smith", "Jos"}) {
    EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in\n" << text;
  }
}

// Parts the export cannot rewrite: the whole export is refused and the part is named.
TEST_F(DocxPackageExport, WhatCannotBeRewrittenRefusesTheExportNamingThePart) {
  // "Alex Kowalczyk" in UTF-16LE, as an OLE object stores its strings.
  std::string utf16;
  // Each ASCII byte followed by a zero byte is its UTF-16LE form.
  for (char c : std::string("Alex Kowalczyk")) utf16 += std::string{c, '\0'};
  // Each case adds one part holding the name in a form the export cannot rewrite. The error must
  // name exactly that part.
  struct Case {
    const char* what;
    Entry extra;
    const char* part;
  } cases[] = {
      {"an OLE object", {"word/embeddings/oleObject1.bin", std::string("\xD0\xCF\x11\xE0\x01\x00", 6) + utf16 + std::string(8, '\0')},
       "word/embeddings/oleObject1.bin"},
      {"an RTF chunk", {"word/afchunk.rtf", "{\\rtf1\\ansi Alex Kowalczyk\\par}"}, "word/afchunk.rtf"},
      {"an image's text metadata", {"word/media/image2.png", std::string("\x89PNG\r\n\x1a\n", 8) + "tEXtAuthor" + std::string(1, '\0') + "Alex Kowalczyk"},
       "word/media/image2.png"},
      {"a stray part that is not XML", {"word/notes.xml", "Alex Kowalczyk <"}, "word/notes.xml"},
  };
  for (const Case& c : cases) {
    // The main part holds the name too and can be rewritten, so the single text counted in the
    // error is the one left in the extra part.
    const std::string source =
        zip({{"word/document.xml", "<w:document xmlns:w=\"" + kW + "\"><w:body>" + para(run("Alex Kowalczyk")) +
                                       "</w:body></w:document>"},
             c.extra});
    Status s = redact_docx(as_bytes(source), {approved("Alex Kowalczyk", "[NAME]")}, out, true);
    ASSERT_FALSE(s) << c.what;
    // The message counts approved texts, not occurrences, and lists the parts that still hold
    // them.
    EXPECT_EQ(s.error(), std::string("Export refused: 1 approved text would still be readable in the exported file (") +
                             c.part + "); nothing was exported")
        << c.what;
    // A refused export writes no file at all.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

// Read-back over single parts: each case states whether any original can still be read there.
TEST(DocxReadback, ReadsEachPartAsItsReadersDo) {
  // Opening and closing of a main part, wrapped around each case's body.
  const std::string w = "<w:document xmlns:w=\"" + kW + "\"><w:body>";
  const std::string end = "</w:body></w:document>";
  std::string utf16;
  for (char c : std::string("John Smith")) utf16 += std::string{c, '\0'};
  // Worked cases: an unmarked w:t drops its trailing blank, so the two runs join with no blank and
  // nothing matches. A no-break hyphen reads as a hyphen, joining the hyphenated name. The text
  // before tracked changes keeps deleted runs and drops inserted ones, which rebuilds the full
  // name. Two letters are found in an image's text metadata but not among compressed bytes.
  struct Case {
    const char* what;
    std::string name, data;
    bool found;
  } cases[] = {
      {"split over runs", "word/document.xml", w + "<w:p><w:r><w:t>Jo</w:t></w:r><w:r><w:t>hn Smith</w:t></w:r></w:p>" + end, true},
      {"over a paragraph's end", "word/document.xml", w + para(run("John")) + para(run("Smith")) + end, false},
      {"an anchor's text and its text box", "word/document.xml",
       w + "<w:p>" + run("Call John ") + "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + para(run("Smith &amp; Co")) +
           "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>" + run("Doe") + "</w:p>" + end,
       false},
      {"a blank an unmarked run loses", "word/document.xml",
       w + "<w:p><w:r><w:t>John </w:t></w:r><w:r><w:t>Smith</w:t></w:r></w:p>" + end, false},
      {"a blank kept by an ancestor's xml:space", "word/document.xml",
       w + "<w:p xml:space=\"preserve\"><w:r><w:t>John </w:t></w:r><w:r><w:t>Smith</w:t></w:r></w:p>" + end, true},
      {"a hyphen that does not break", "word/document.xml",
       w + "<w:p><w:r><w:t>Oliveira</w:t><w:noBreakHyphen/><w:t>Santos</w:t></w:r></w:p>" + end, true},
      {"the original before tracked changes", "word/document.xml",
       w + "<w:p><w:r><w:t xml:space=\"preserve\">Mr John </w:t></w:r><w:ins><w:r><w:t>Paul </w:t></w:r></w:ins><w:del>"
           "<w:r><w:delText>Smi</w:delText></w:r></w:del><w:r><w:t>th</w:t></w:r></w:p>" + end,
       true},
      {"deleted text", "word/document.xml", w + "<w:p><w:del><w:r><w:delText>John Smith</w:delText></w:r></w:del></w:p>" + end,
       true},
      {"a longer word", "word/document.xml", w + para(run("John Smithson")) + end, false},
      {"a digit after it", "word/document.xml", w + para(run("John Smith2")) + end, false},
      {"punctuation around it", "word/document.xml", w + para(run("(John Smith).")) + end, true},
      {"decomposed", "word/document.xml", w + para(run("Jose\xCC\x81")) + end, true},
      {"inside a label", "word/document.xml", w + para(run("[John Smith Jr]")) + end, false},
      {"an author", "word/comments.xml", "<w:comments xmlns:w=\"" + kW + "\"><w:comment w:author=\"John Smith\"/></w:comments>",
       true},
      {"an attribute no reader is shown", "word/document.xml",
       w + "<w:bookmarkStart w:id=\"0\" w:name=\"John Smith\"/>" + end, false},
      {"a comment in the markup", "word/document.xml", w + "<!-- John Smith -->" + end, false},
      {"a form field's default", "word/document.xml",
       w + "<w:ffData><w:textInput><w:default w:val=\"John Smith\"/></w:textInput></w:ffData>" + end, true},
      {"a chart's title over two runs", "word/charts/chart1.xml",
       "<c:chartSpace xmlns:c=\"urn:c\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:p><a:r>"
       "<a:t>For John </a:t></a:r><a:r><a:t>Smith</a:t></a:r></a:p></c:chartSpace>",
       true},
      {"a watermark", "word/header1.xml",
       "<w:hdr xmlns:w=\"" + kW + "\" xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textpath string=\"John Smith\"/></w:hdr>",
       true},
      {"a content control's list entry", "word/document.xml",
       w + "<w:sdt><w:sdtPr><w:dropDownList><w:listItem w:displayText=\"x\" w:value=\"John Smith\"/></w:dropDownList>"
           "</w:sdtPr></w:sdt>" + end,
       true},
      {"a document variable", "word/settings.xml",
       "<w:settings xmlns:w=\"" + kW + "\"><w:docVars><w:docVar w:name=\"c\" w:val=\"John Smith\"/></w:docVars></w:settings>",
       true},
      {"an attribute of a custom XML item", "customXml/item2.xml", "<client name=\"John Smith\"/>", true},
      {"a document property", "docProps/core.xml", "<cp:coreProperties><dc:creator>John Smith</dc:creator></cp:coreProperties>",
       true},
      {"UTF-16LE in an object", "word/embeddings/oleObject1.bin", std::string("\x01\x00", 2) + utf16, true},
      {"UTF-8 in an image", "word/media/image1.jpg", std::string("\xFF\xD8\xFF\xE1", 4) + "John Smith" + std::string(1, '\0'), true},
      // Compressed bytes hold two given letters by chance; metadata holds them in text.
      {"two letters among compressed bytes", "word/media/image1.jpg",
       std::string("\xFF\xD8\xFF\xDB\x13\x8F" "AM" "\x01\xC7\x2C\x9A", 12), false},
      {"two letters in an image's text", "word/media/image1.jpg",
       std::string("\xFF\xD8\xFF\xE1\0\0Artist: AM, Studio North\0\x9A", 32), true},
      {"an HTML chunk in UTF-16", "word/afchunk.htm",
       std::string("\xFF\xFE<\0p\0>\0J\0o\0h\0n\0 \0S\0m\0i\0t\0h\0<\0/\0p\0>\0", 30), true},
      {"an HTML chunk in Windows-1252", "word/afchunk.htm", "<p>Dear Jos\xE9,</p>", true},
      {"an HTML chunk's references", "word/afchunk.htm", "<p title=\"x\">John&nbsp;<b>Smith</b> Jos&eacute;</p>", true},
      {"an inner package", "word/embeddings/x.docx", small_docx(para(run("Dear John Smith,"))), true},
      {"ideographs need no blanks", "word/document.xml", w + para(run("\xE5\xBC\xA0\xE4\xBC\x9F\xE5\x85\x88\xE7\x94\x9F")) + end,
       true},
  };
  for (const Case& c : cases) {
    // Originals: a full name, a short accented name, two ideographs, a hyphenated name and a
    // two-letter word. The second list holds a label, so the name inside that bracketed label is
    // not a finding.
    DocxReadback check({"John Smith", "Jos\xC3\xA9", "\xE5\xBC\xA0\xE4\xBC\x9F", "Oliveira-Santos", "AM"},
                       {"[John Smith Jr]"});
    check.read_part(c.name, c.data);
    bool any = false;
    // found holds one flag per original, and any nonzero flag is a finding.
    for (std::uint8_t f : check.finding().found) any |= f != 0;
    EXPECT_EQ(any, c.found) << c.what;
    // A part of an inner package is named by its path through the outer.
    ASSERT_EQ(check.finding().parts.size(), c.found ? 1u : 0u) << c.what;
    // starts_with is used because a part inside an inner package is named by the entry's name
    // followed by the inner path.
    if (c.found) EXPECT_TRUE(check.finding().parts[0].starts_with(c.name)) << check.finding().parts[0];
  }
}

// Attribute values are matched only at word edges and rewritten in the form their original was
// written in.
TEST_F(DocxPackageExport, AttributesFollowTheWordEndsAndTheirEncodings) {
  // Attribute originals are written in several ways. One author holds a longer name and another
  // the exact name. An anchor holds the name with %20, and a tooltip holds it plainly before
  // AMENDMENT. The alt text holds the decomposed accented name before &amp;, and a click tooltip
  // holds %20 again.
  const std::string body =
      "<w:p><w:ins w:id=\"1\" w:author=\"John Smithson\">" + run("a") + "</w:ins><w:del w:id=\"2\" w:author=\"John "
      "Smith\"><w:r><w:delText>b</w:delText></w:r></w:del><w:hyperlink w:anchor=\"John%20Smith\" w:tooltip=\"Mr "
      "John Smith (AMENDMENT)\">" + run("c") + "</w:hyperlink><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"n\" "
      "descr=\"" + kJoseNfd + " &amp; co\"><a:hlinkClick r:id=\"rId9\" tooltip=\"Photo of John%20Smith\"/></wp:docPr>"
      "</wp:inline></w:drawing></w:r></w:p>";
  const std::string source = small_docx(body);
  Status s = redact_docx(as_bytes(source),
                         {approved("John Smith", "[N]"), approved("Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o", "[J]"),
                          approved("AM", "[X]")},
                         out, true);
  ASSERT_TRUE(s) << s.error();
  const std::string main = entry_of(test::read_file(out), "word/document.xml");
  // Worked results: Smithson stays, being a longer word. The anchor and the click tooltip come out
  // as %5BN%5D, since their originals were encoded. The plain tooltip gets plain [N], and
  // AMENDMENT stays because AM is only its start. The alt text keeps its &amp; entity after [J].
  for (const char* expected : {"w:author=\"John Smithson\"", "w:author=\"[N]\"", "w:anchor=\"%5BN%5D\"",
                               "w:tooltip=\"Mr [N] (AMENDMENT)\"", "descr=\"[J] &amp; co\"",
                               "tooltip=\"Photo of %5BN%5D\""}) {
    EXPECT_NE(main.find(expected), std::string::npos) << expected << "\n" << main;
  }
}

// Text a reader is shown that stands in attribute values outside the
// runs: a watermark drawn on every page (VML text path), a content
// control's title and the entries its list offers, and a document variable
// that its field shows once fields are updated.
TEST_F(DocxPackageExport, WatermarksContentControlsAndDocumentVariablesAreRedacted) {
  // Namespaces for the body and the watermark header, including the two VML prefixes.
  const std::string ns = " xmlns:w=\"" + kW + "\" xmlns:r=\"" + kR +
                         "\" xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"";
  // A drop-down with an empty placeholder entry, one entry holding the name and one holding none.
  // Then a combo box whose display text holds a name but whose value is initials, an alias holding
  // the name, and a DOCVARIABLE field whose shown result is the name.
  const std::string body =
      "<w:p>" + run("Assigned to: ") +
      "<w:sdt><w:sdtPr><w:alias w:val=\"Assignee\"/><w:id w:val=\"1234\"/><w:dropDownList><w:listItem "
      "w:displayText=\"Choose an item.\" w:value=\"\"/><w:listItem w:displayText=\"Alex Kowalczyk\" w:value=\"Alex "
      "Kowalczyk\"/><w:listItem w:displayText=\"Peter Smithson\" w:value=\"Peter Smithson\"/></w:dropDownList></w:sdtPr>"
      "<w:sdtContent>" + run("Alex Kowalczyk") + "</w:sdtContent></w:sdt></w:p><w:p>" + run("Reviewer: ") +
      "<w:sdt><w:sdtPr><w:alias w:val=\"Reviewer for Alex Kowalczyk\"/><w:id w:val=\"99\"/><w:comboBox><w:listItem w:displayText=\"Dr John Smith\" w:value=\"JS\"/>"
      "</w:comboBox></w:sdtPr><w:sdtContent>" + run("JS") + "</w:sdtContent></w:sdt></w:p>"
      "<w:p>" + run("Client: ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
      " DOCVARIABLE ClientName \\* MERGEFORMAT </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
      run("Alex Kowalczyk") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId8\"/></w:sectPr>";
  // Word's text watermark, in the header of every page.
  const std::string header =
      kDecl + "<w:hdr" + ns + "><w:p><w:r><w:pict><v:shapetype id=\"_x0000_t136\" coordsize=\"21600,21600\" "
              "o:spt=\"136\" adj=\"10800\" path=\"m@7,l@8,m@5,21600l@6,21600e\"><v:path textpathok=\"t\" "
              "o:connecttype=\"custom\"/><v:textpath on=\"t\" fitshape=\"t\"/></v:shapetype><v:shape "
              "id=\"PowerPlusWaterMarkObject1\" o:spid=\"_x0000_s2049\" type=\"#_x0000_t136\" style=\"position:absolute;"
              "margin-left:0;margin-top:0;width:527.85pt;height:131.95pt;rotation:315;z-index:-251657216;"
              "mso-position-horizontal:center;mso-position-horizontal-relative:margin;mso-position-vertical:center;"
              "mso-position-vertical-relative:margin\" o:allowincell=\"f\" fillcolor=\"silver\" stroked=\"f\"><v:fill "
              "opacity=\".5\"/><v:textpath style=\"font-family:&quot;Calibri&quot;;font-size:1pt\" string=\"Draft for "
              "Alex Kowalczyk\"/></v:shape></w:pict></w:r></w:p></w:hdr>";
  // The variable the field shows; its name ClientName ties it to the field's instruction in the
  // body.
  const std::string settings = kDecl + "<w:settings xmlns:w=\"" + kW + "\"><w:docVars><w:docVar w:name=\"ClientName\" "
                                       "w:val=\"Alex Kowalczyk\"/></w:docVars></w:settings>";
  // The header is reached through rId8, named by the section properties, and the settings through
  // the main part's rId9.
  const std::string source = zip({
      {"[Content_Types].xml",
       kDecl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override PartName=\"/word/"
               "header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
               "<Override PartName=\"/word/settings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
               "wordprocessingml.settings+xml\"/></Types>"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "word/document.xml", false}})},
      {"word/document.xml", kDecl + "<w:document" + ns + "><w:body>" + body + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       rels({{"rId8", "header", "header1.xml", false}, {"rId9", "settings", "settings.xml", false}})},
      {"word/header1.xml", header},
      {"word/settings.xml", settings},
  });
  test::write_file(dir + "/in.docx", source);
  // Baseline: all three parts hold approved text before the export.
  const std::string found_before = outside_findings(dir + "/in.docx");
  for (const char* place : {"word/header1.xml", "word/settings.xml", "word/document.xml"}) {
    EXPECT_NE(found_before.find(place), std::string::npos) << place << "\n" << found_before;
  }

  Status s = redact_docx(as_bytes(source), rows(), out, true);
  ASSERT_TRUE(s) << s.error();
  // After the export the outside reader finds nothing, the replacement excepted.
  EXPECT_EQ(outside_findings(out, {"[REDACTED NAME]"}), "");
  const std::string written = test::read_file(out);
  const std::string main = entry_of(written, "word/document.xml");
  // The entry holding the name is rewritten in both display text and value, and the one holding
  // none is kept. In the combo box only the display text changes, since the initials JS are no
  // approved text. The alias Assignee stays, and the other alias is rewritten.
  for (const char* kept : {"<w:listItem w:displayText=\"[REDACTED NAME]\" w:value=\"[REDACTED NAME]\"/>",
                           "<w:listItem w:displayText=\"Peter Smithson\" w:value=\"Peter Smithson\"/>",
                           "<w:listItem w:displayText=\"Dr [REDACTED NAME]\" w:value=\"JS\"/>",
                           "<w:alias w:val=\"Assignee\"/>", "<w:alias w:val=\"Reviewer for [REDACTED NAME]\"/>"}) {
    EXPECT_NE(main.find(kept), std::string::npos) << kept << "\n" << main;
  }
  // The watermark's text lives in the string attribute of the text path.
  EXPECT_NE(entry_of(written, "word/header1.xml").find("string=\"Draft for [REDACTED NAME]\""), std::string::npos);
  EXPECT_NE(entry_of(written, "word/settings.xml").find("<w:docVar w:name=\"ClientName\" w:val=\"[REDACTED NAME]\"/>"),
            std::string::npos);

  // The office suite keeps the watermark and the list when it converts the
  // file to its own format: the source's copy holds the name, the export's
  // does not.
  if (test::run_command("command -v soffice") != 0) GTEST_SKIP() << "the office suite is not installed";
  // Converts `path` to the suite's own format in a separate folder and prints the content and
  // styles parts, where the watermark and list entries end up. `name` is the base name the
  // converted file gets.
  auto converted = [&](const std::string& path, const std::string& name) {
    std::string log;
    EXPECT_EQ(test::run_command("cd " + dir + " && HOME=" + dir + " timeout 300 soffice -env:UserInstallation=file://" +
                                    dir + "/profile --headless --convert-to odt --outdir " + dir + "/odt " + path +
                                    " && unzip -p " + dir + "/odt/" + name + ".odt content.xml styles.xml",
                                &log),
              0)
        << log;
    return log;
  };
  // The source's conversion must show the name, so its absence from the export's conversion means
  // the export removed it, not that the conversion dropped these places.
  const std::string before = converted(dir + "/in.docx", "in");
  EXPECT_NE(before.find("Draft for Alex Kowalczyk"), std::string::npos) << before;
  EXPECT_NE(before.find("display-text=\"Alex Kowalczyk\""), std::string::npos) << before;
  const std::string after = converted(out, "package_redacted");
  EXPECT_NE(after.find("Draft for [REDACTED NAME]"), std::string::npos) << after;
  // No trace of the surname or of the other full name remains in the converted export.
  for (const char* piece : {"Kowalczyk", "John Smith"}) EXPECT_EQ(after.find(piece), std::string::npos) << piece;
}

// An edit tracked inside a name leaves it whole in the text as it stood
// before the changes, which the word processor shows struck through: the
// export cannot rewrite it across kept and deleted text, and refuses.
TEST_F(DocxPackageExport, ANameThatTrackedChangesSplitRefusesTheExport) {
  // Worked: the visible text holds only the start of the name. The text before changes holds it
  // whole, across a kept run and a deleted one.
  const std::string body = "<w:p>" + run("Our client Alex Kowal") +
                           "<w:del w:id=\"1\" w:author=\"Editor\"><w:r><w:delText>czyk</w:delText></w:r></w:del>" +
                           run(" left.") + "</w:p>";
  Status s = redact_docx(as_bytes(small_docx(body)), {approved("Alex Kowalczyk", "[N]")}, out, true);
  ASSERT_FALSE(s);
  // The part is named, and the count is one, for the single approved text.
  EXPECT_EQ(s.error(), "Export refused: 1 approved text would still be readable in the exported file "
                       "(word/document.xml); nothing was exported");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Word saves a preview picture of the first page with the package when
// asked to: it shows the text as it was. The export leaves it out, with its
// relationship and its content type; an export with nothing to replace
// keeps it.
TEST_F(DocxPackageExport, TheThumbnailOfTheFirstPageIsLeftOut) {
  // The thumbnail's bytes, compared whole when the export keeps the part.
  const std::string thumbnail = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\x5A') + std::string("\xFF\xD9", 2);
  const std::string source = zip({
      {"[Content_Types].xml",
       kDecl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Override "
               "PartName=\"/docProps/thumbnail.jpeg\" ContentType=\"image/jpeg\"/><Override PartName=\"/word/document.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       kDecl + "<Relationships xmlns=\"" + kRelNs + "\"><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
               "package/2006/relationships/metadata/thumbnail\" Target=\"docProps/thumbnail.jpeg\"/><Relationship Id=\"rId1\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
               "Target=\"word/document.xml\"/></Relationships>"},
      {"docProps/thumbnail.jpeg", thumbnail},
      {"word/document.xml", kDecl + "<w:document xmlns:w=\"" + kW + "\"><w:body>" + para(run("Dear Alex Kowalczyk,")) +
                                "</w:body></w:document>"},
  });
  // The main part holds an approved text, so the export makes changes and must drop the thumbnail.
  Status s = redact_docx(as_bytes(source), rows(), out, true);
  ASSERT_TRUE(s) << s.error();
  const std::string written = test::read_file(out);
  std::string log;
  // Python's zipfile prints the entry names, then the root relationships and the content types as
  // text.
  ASSERT_EQ(test::run_command("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "print(z.namelist()); print(z.read('_rels/.rels').decode()); "
                              "print(z.read('[Content_Types].xml').decode())\" " + out,
                              &log),
            0)
      << log;
  // The word thumbnail appears nowhere: not as an entry, not in a relationship, not in an
  // Override.
  EXPECT_EQ(log.find("thumbnail"), std::string::npos) << log;
  EXPECT_NE(log.find("['[Content_Types].xml', '_rels/.rels', 'word/document.xml']"), std::string::npos) << log;
  // The jpeg Default stays and only the Override naming the thumbnail goes, so the Default is now
  // followed directly by the main part's Override.
  EXPECT_NE(log.find("<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Override PartName=\"/word/document.xml\""),
            std::string::npos)
      << log;
  // The thumbnail's relationship came first, so with it gone rId1 opens the list.
  EXPECT_NE(entry_of(written, "_rels/.rels").find("<Relationships xmlns=\"" + kRelNs + "\"><Relationship Id=\"rId1\""),
            std::string::npos);

  // Nothing approved: nothing changes.
  Status kept = redact_docx(as_bytes(source), {}, out, true);
  ASSERT_TRUE(kept) << kept.error();
  // With no rows there is nothing to replace, so the thumbnail comes through byte for byte.
  EXPECT_EQ(entry_of(test::read_file(out), "docProps/thumbnail.jpeg"), thumbnail);
}

// Duplicate entry names stop the export while the archive is read, with a message naming the
// duplicate.
TEST_F(DocxPackageExport, TwoEntriesOfOneNameRefuseTheExport) {
  const std::string doc = "<w:document xmlns:w=\"" + kW + "\"><w:body>" + para(run("John Smith")) + "</w:body></w:document>";
  // Entry names collide without regard to case: word/header1.xml and Word/Header1.XML clash, and
  // the error quotes the later one as written. A clash inside an inner archive names that archive
  // by its file name.
  struct Case {
    std::vector<Entry> entries;
    const char* error;
  } cases[] = {
      {{{"word/document.xml", doc}, {"word/document.xml", doc}},
       "Failed to read DOCX zip: two entries named word/document.xml"},
      {{{"word/document.xml", doc}, {"word/header1.xml", doc}, {"Word/Header1.XML", doc}},
       "Failed to read DOCX zip: two entries named Word/Header1.XML"},
      {{{"word/document.xml", doc},
        {"word/embeddings/a.docx", zip({{"word/document.xml", doc}, {"WORD/document.xml", doc}})}},
       "Failed to read a.docx: two entries named WORD/document.xml"},
  };
  for (const Case& c : cases) {
    Status s = redact_docx(as_bytes(zip(c.entries)), {approved("John Smith", "[N]")}, out, true);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
    // No output file is created when the archive cannot be read.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.error;
  }
}

// An HTML chunk is rewritten where approved texts stand, with every other byte kept.
TEST(DocxChunks, HtmlKeepsWhatHoldsNoApprovedText) {
  // Two rows: the accented name maps to text that needs XML escaping, and Ann maps to a tag.
  DocxLinkSearch search(std::vector<DocxReplacement>{{"Jos\xC3\xA9 Silva", "<J&S>"}, {"Ann", "[A]"}});
  // One count per row, in row order.
  std::vector<std::size_t> counts(2, 0);
  const std::string html =
      "<html><head><meta charset=\"windows-1252\"><title>Jos&eacute; Silva</title><style>p{}</style></head>"
      "<body><p class=\"Ann\" title='Jos&#233; Silva'>Dear Jos\xC3\xA9 Silva, &amp; Anna</p><!-- Ann --></body></html>";
  auto out = redact_html_chunk(html, search, counts);
  ASSERT_TRUE(out);
  // Worked: the bytes are valid UTF-8, so the name is found despite the windows-1252 charset. It
  // is found in the title through &eacute;, in the single-quoted title through &#233; and in the
  // text, and each time it is written as &lt;J&amp;S&gt;. Ann is replaced in the class attribute
  // and in the comment but not inside Anna, and the style and meta stay.
  EXPECT_EQ(*out,
            "<html><head><meta charset=\"windows-1252\"><title>&lt;J&amp;S&gt;</title><style>p{}</style></head>"
            "<body><p class=\"[A]\" title='&lt;J&amp;S&gt;'>Dear &lt;J&amp;S&gt;, &amp; Anna</p><!-- [A] --></body></html>");
  // Three matches of the name and two of Ann, as traced above.
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2}));
  // With no match the result is empty, not a copy of the input.
  EXPECT_FALSE(redact_html_chunk("<p>nobody</p>", search, counts));
  // A new text with characters outside ASCII is written as references.
  DocxLinkSearch accented(std::vector<DocxReplacement>{{"Ann", "\xC3\x89lise"}});
  // A new text outside ASCII gets a decimal reference for its first letter, and the rest is kept
  // as is.
  EXPECT_EQ(redact_html_chunk("<p>Ann</p>", accented, counts), std::optional<std::string>("<p>&#201;lise</p>"));
}

// A chunk that is not UTF-8 is read and written in its own encoding:
// UTF-16 after a byte order mark, else Windows-1252 where it declares that
// charset or none. Bytes that hold no approved text come out as they were.
TEST(DocxChunks, OtherEncodingsAreRewrittenInTheirOwn) {
  DocxLinkSearch search(std::vector<DocxReplacement>{{"Jos\xC3\xA9 Silva", "[J]"}, {"Ann", "[A]"}});
  // Writes ASCII as UTF-16 after its byte order mark. Little-endian is FF FE, then each byte and a
  // zero; big-endian is FE FF, then a zero and each byte.
  auto utf16 = [](const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* what;
    std::string html;
    // nullopt where the chunk must be left as it is.
    std::optional<std::string> expected;
  } cases[] = {
      {"UTF-16LE", utf16("<p>Jos&eacute; Silva and Ann</p>", false), utf16("<p>[J] and [A]</p>", false)},
      {"UTF-16BE", utf16("<p>Ann.</p>", true), utf16("<p>[A].</p>", true)},
      // A piece that changes is written again with references for what is
      // not ASCII; the others keep their bytes.
      {"UTF-16 with a character beyond the first plane",
       std::string("\xFF\xFE<\0p\0>\0\x3D\xD8\x00\xDE \0A\0n\0n\0<\0/\0p\0>\0", 28),
       utf16("<p>&#128512; [A]</p>", false)},
      {"Windows-1252 declared",
       "<meta charset=\"windows-1252\"><p>Jos\xE9 Silva and \x93""Ann\x94</p><p>\x93quoted\x94 \x81</p>",
       "<meta charset=\"windows-1252\"><p>[J] and &#8220;[A]&#8221;</p><p>\x93quoted\x94 \x81</p>"},
      {"no charset", "<p title='Jos\xE9 Silva'>Ann</p><p>caf\xE9</p>", "<p title='[J]'>[A]</p><p>caf\xE9</p>"},
      {"another charset: left to the read-back",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><p>Ann \x82\xA0</p>", std::nullopt},
      {"nothing approved", utf16("<p>nobody</p>", false), std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> counts(2, 0);
    // Each case gets fresh counts, so totals do not carry over.
    EXPECT_EQ(redact_html_chunk(c.html, search, counts), c.expected) << c.what;
  }
  // A plain text chunk whose new text Windows-1252 cannot hold is left.
  std::vector<std::size_t> counts(1, 0);
  // A new text of characters that Windows-1252 cannot hold.
  DocxLinkSearch blocks(std::vector<DocxReplacement>{{"Ann", "\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"}});
  // The lone high bytes make this chunk not UTF-8, so it is read as Windows-1252. The new text
  // cannot be written there, so the chunk is left and Ann is not counted.
  EXPECT_EQ(redact_text_chunk("Ann \xE9t\xE9", blocks, counts), std::nullopt);
  EXPECT_EQ(counts[0], 0u);
  // In UTF-16LE the new text can be written: after the byte order mark, each of its three
  // characters takes two bytes.
  EXPECT_EQ(redact_text_chunk(utf16("Ann", false), blocks, counts),
            std::optional<std::string>("\xFF\xFE\x88\x25\x88\x25\x88\x25"));
}

}  // namespace
}  // namespace tarnel
