// Times the DOCX redactor on a generated package whose word/document.xml is
// about 10 MB of Word-like markup, with 1,000 approved rows that all occur
// in it. Goal: the whole export under 2 s.
//
//   bench_docx [megabytes=10] [rows=1000]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "document/docx_redactor.hpp"
#include "platform/zip/zip_writer.hpp"

using namespace tarnel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string make_original(std::size_t i) {
  static const char* first[] = {"John", "Maria", "Ahmed", "Chen", "Olga", "Pedro", "Anna", "Luis", "Sara", "Tom"};
  static const char* last[] = {"Smith", "Garcia", "Khan", "Wang", "Ivanova", "Silva", "Muller", "Rossi"};
  switch (i % 4) {
    case 0: return std::string(first[i % 10]) + " " + last[(i / 10) % 8] + " " + std::to_string(i);
    case 1: return "+1 555-" + std::to_string(1000000 + i * 7919 % 9000000).substr(1, 7);
    case 2: return "user" + std::to_string(i) + "@example.org";
    default: return "DE89 3704 " + std::to_string(10000000 + i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  std::size_t row_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  std::vector<std::string> originals;
  for (std::size_t i = 0; i < row_count; ++i) originals.push_back(make_original(i));

  std::mt19937 rng(42);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  std::size_t paragraph = 0;
  while (xml.size() < megabytes * 1000000) {
    xml += "<w:p w:rsidR=\"00" + std::to_string(100000 + paragraph % 900000) +
           "\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    for (int run = 0; run < 4; ++run) {
      xml += "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
      xml += "The party &amp; its agent agree that ";
      if (rng() % 3 == 0) xml += originals[rng() % originals.size()];
      xml += " shall pay 1,200 EUR &lt;net&gt; within 30 days. ";
      xml += "</w:t></w:r>";
    }
    xml += "<w:bookmarkStart w:id=\"" + std::to_string(paragraph) + "\" w:name=\"_b\"/></w:p>";
    ++paragraph;
  }
  xml += "</w:body></w:document>";

  char tmpl[] = "/tmp/bench-docx-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string source = dir + "/in.docx";
  {
    auto w = ZipWriter::create(source);
    if (!w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
    (void)w->start_entry("[Content_Types].xml", ZipMethod::Stored, 0, 0100644);
    (void)w->write("<Types/>");
    (void)w->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0100644);
    (void)w->write(xml);
    (void)w->start_entry("word/styles.xml", ZipMethod::Deflate, 0, 0100644);
    (void)w->write(std::string(200000, 's'));
    if (!w->finish()) return 1;
  }
  std::FILE* f = std::fopen(source.c_str(), "rb");
  std::vector<std::uint8_t> docx;
  for (int c; (c = std::fgetc(f)) != EOF;) docx.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);

  std::vector<Redaction> rows;
  std::vector<DocxReplacement> replacements;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    Redaction r;
    r.id = std::to_string(i);
    r.original_text = originals[i];
    r.status = "approved";
    r.category = "PersonName";
    rows.push_back(r);
    replacements.push_back({originals[i], "[REDACTED]"});
  }

  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::size_t> counts;
  auto text = redact_document_xml(xml, replacements, &counts);
  double text_s = seconds_since(t0);
  if (!text) return std::fprintf(stderr, "%s\n", text.error().c_str()), 1;
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;

  t0 = std::chrono::steady_clock::now();
  Status s = redact_docx(docx, rows, dir + "/out.docx", true);
  double whole_s = seconds_since(t0);
  if (!s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("document.xml %.1f MB, %zu rows, %zu replacements\n", xml.size() / 1e6, rows.size(), total);
  std::printf("redact_document_xml: %.3f s\n", text_s);
  std::printf("redact_docx (read, replace, re-deflate, write): %.3f s (goal < 2 s)\n", whole_s);
  std::printf("peak RSS of the process: %.1f MB\n", ru.ru_maxrss / 1024.0);
  std::remove(source.c_str());
  std::remove((dir + "/out.docx").c_str());
  rmdir(dir.c_str());
  return whole_s < 2.0 ? 0 : 2;
}
