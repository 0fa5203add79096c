// The DOCX redactor and reader on generated packages (run by hand).
//
//   bench_docx [megabytes=10] [rows=1000]
//     A main part of about that many MB of Word-like markup and that many
//     approved rows, all of which occur in it: the time of the replacement
//     alone and of the whole export. Goals: 1,000 rows on 10 MB under 0.3 s,
//     4,000 rows under 0.8 s.
//   bench_docx peak [megabytes=256]
//     A small package whose main part inflates to that many MB (a bomb),
//     as markup, as one long run of text and as elements nested ever
//     deeper: the peak memory of
//     one extraction and one export, each in a fresh process, against the
//     inflated size (goal: under 2x), and the peak of three exports at once
//     (at most two heavy jobs run together).
//   bench_docx rows [count=100000]
//     That many distinct approved e-mail addresses over a 2 MB main part
//     that holds a few thousand of them: the peak memory of the export in a
//     fresh process (goal: under 150 MB at 100,000), against the rows' bytes,
//     and what the search of the part alone adds, in another.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "platform/zip/zip_writer.hpp"
#if __has_include("document/docx_jobs.hpp")
#include "document/docx_jobs.hpp"
// Defined only when the job-gate header is present; run_job then builds one DocxJobGate and passes
// it to every export thread's redact_docx, and without it the threads call redact_docx with no
// gate.
#define HAVE_GATE 1
#endif

using namespace tarnel;

namespace {

// Elapsed wall time since t0 on the monotonic clock, in seconds as a double.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ru_maxrss is the process's high-water resident size, which Linux reports in kilobytes, so
// dividing by 1024 gives MiB; it never falls, so jobs print it before and after their work and the
// parent takes the difference.
double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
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

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty string rather
// than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A byte view over the string's own storage, with no copy; it is valid only while s lives
// unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One row per original, with its index as id, and every row marked approved and PersonName
// whatever kind of text it holds.
std::vector<Redaction> approved_rows(const std::vector<std::string>& originals) {
  std::vector<Redaction> rows;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    Redaction r;
    r.id = std::to_string(i);
    r.original_text = originals[i];
    r.status = "approved";
    r.category = "PersonName";
    rows.push_back(r);
  }
  return rows;
}

// Builds a Word-like main part that holds the originals, packs it into a package, then times the
// text replacement alone and the whole redact_docx export.
int run_replace(std::size_t megabytes, std::size_t row_count) {
  std::vector<std::string> originals;
  for (std::size_t i = 0; i < row_count; ++i) originals.push_back(make_original(i));

  // The fixed seed makes the same part for the same arguments, so runs can be compared.
  std::mt19937 rng(42);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  std::size_t paragraph = 0;
  // Stops once the part reaches megabytes decimal MB; the last paragraph overshoots by up to one
  // paragraph.
  while (xml.size() < megabytes * 1000000) {
    // paragraph % 900000 + 100000 always has six digits, so each rsid is "00" followed by six
    // digits.
    xml += "<w:p w:rsidR=\"00" + std::to_string(100000 + paragraph % 900000) +
           "\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    for (int run = 0; run < 4; ++run) {
      xml += "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
      xml += "The party &amp; its agent agree that ";
      // Two draws: about one run in three gets an original, picked at random, between the fixed
      // sentence halves with their escaped entities.
      if (rng() % 3 == 0) xml += originals[rng() % originals.size()];
      xml += " shall pay 1,200 EUR &lt;net&gt; within 30 days. ";
      xml += "</w:t></w:r>";
    }
    // Each paragraph gets a bookmark whose id is the paragraph's index, so ids are distinct.
    xml += "<w:bookmarkStart w:id=\"" + std::to_string(paragraph) + "\" w:name=\"_b\"/></w:p>";
    ++paragraph;
  }
  xml += "</w:body></w:document>";

  // mkdtemp fills in the XXXXXX in place and creates the directory, so tmpl then holds its path.
  char tmpl[] = "/tmp/bench-docx-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string source = dir + "/in.docx";
  {
    // The writer lives only in this block, so it is gone before read_file reads the package back.
    auto w = ZipWriter::create(source);
    // The comma expression prints the writer's error and then returns 1.
    if (!w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
    (void)w->start_entry("[Content_Types].xml", ZipMethod::Stored, 0, 0100644);
    (void)w->write("<Types/>");
    (void)w->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0100644);
    (void)w->write(xml);
    (void)w->start_entry("word/styles.xml", ZipMethod::Deflate, 0, 0100644);
    (void)w->write(std::string(200000, 's'));
    // A failed finish returns 1 with no message and leaves the temporary directory behind.
    if (!w->finish()) return 1;
  }
  // The whole package as bytes, so the timed export below reads from memory, not from disk.
  std::string docx = read_file(source);

  std::vector<Redaction> rows = approved_rows(originals);
  // Every original maps to the same "[REDACTED]" text, in the same order as rows.
  std::vector<DocxReplacement> replacements;
  for (const std::string& o : originals) replacements.push_back({o, "[REDACTED]"});

  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::size_t> counts;
  // counts is an out-parameter filled by the call; its entries are summed into total below.
  auto text = redact_document_xml(xml, replacements, &counts);
  // The time is taken before the result is checked, so it covers only the call.
  double text_s = seconds_since(t0);
  if (!text) return std::fprintf(stderr, "%s\n", text.error().c_str()), 1;
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;

  t0 = std::chrono::steady_clock::now();
  // Reads from the in-memory bytes and writes the redacted package to out.docx in the temporary
  // directory.
  Status s = redact_docx(as_bytes(docx), rows, dir + "/out.docx", true);
  double whole_s = seconds_since(t0);
  if (!s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;

  // The goal is 0.3 s up to 1,000 rows and 0.8 s for any larger count.
  const double goal = row_count <= 1000 ? 0.3 : 0.8;
  std::printf("document.xml %.1f MB, %zu rows, %zu replacements\n", xml.size() / 1e6, rows.size(), total);
  std::printf("redact_document_xml: %.3f s\n", text_s);
  std::printf("redact_docx (read, replace, re-deflate, write): %.3f s (goal < %.1f s)\n", whole_s, goal);
  // This is the whole process's peak, so it also counts the generated markup, the package bytes
  // and the rows.
  std::printf("peak RSS of the process: %.1f MB\n", peak_mb());
  // The files go first because rmdir only removes an empty directory.
  std::remove(source.c_str());
  std::remove((dir + "/out.docx").c_str());
  rmdir(dir.c_str());
  return 0;
}

// The three layouts of the inflating main part that write_bomb can produce.
enum class Shape { Markup, Text, Nesting };
// Used both in the bomb's file name and in each printed line.
const char* shape_name(Shape s) { return s == Shape::Markup ? "markup" : s == Shape::Text ? "text" : "nesting"; }

// A package whose main part inflates to `megabytes` MB: Word-like
// paragraphs with a name in each, one run holding nothing but text, or
// elements opened inside each other and never closed.
std::string write_bomb(const std::string& path, std::size_t megabytes, Shape shape) {
  // For Text, the head opens one paragraph, run and text element, and the body is then one text
  // node.
  const bool text_only = shape == Shape::Text;
  auto w = ZipWriter::create(path);
  if (!w) return w.error();
  (void)w->start_entry("[Content_Types].xml", ZipMethod::Stored, 0, 0100644);
  (void)w->write("<Types/>");
  (void)w->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0100644);
  // Every shape shares the document and body opening tags.
  const std::string head = "<w:document xmlns:w=\"urn:w\"><w:body>" + std::string(text_only ? "<w:p><w:r><w:t>" : "");
  // Nesting gets no tail, so its elements and the document itself are never closed.
  const std::string tail = shape == Shape::Nesting ? std::string()
                           : std::string(text_only ? "</w:t></w:r></w:p>" : "") + "</w:body></w:document>";
  const std::string unit = text_only ? std::string("Call John Smith at +1 555-0100 or john@example.org. ")
                           : shape == Shape::Nesting
                               ? std::string("<a>")
                               : std::string("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Call John Smith at +1 "
                                             "555-0100 or john@example.org.</w:t></w:r></w:p>");
  // About 1 MiB of whole repeated units, so the loop below writes large pieces and never splits a
  // unit.
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += unit;
  (void)w->write(head);
  // The target is in MiB; for example, 256 gives 268435456 bytes.
  const std::size_t target = megabytes << 20;
  // Writes whole chunks only while head, chunks and tail still fit, so the inflated part stays at
  // or under the target, short by less than one chunk.
  for (std::size_t written = head.size(); written + chunk.size() + tail.size() <= target; written += chunk.size()) {
    // A failed write returns the writer's error text.
    if (Status s = w->write(chunk); !s) return s.error();
  }
  (void)w->write(tail);
  Status done = w->finish();
  // An empty string means success; any other value is the error message.
  return done ? std::string() : done.error();
}

std::string email(std::size_t i) { return "person." + std::to_string(i * 7919 % 1000003) + "@mail.example.org"; }

// A main part of about 2 MB that holds some of `count` addresses.
std::string rows_part(std::size_t count) {
  // Paragraph p names email(p * 31 % count); for example, p=3 names email(93), so the part only
  // holds addresses from the same index range as the rows.
  std::string xml = "<w:document xmlns:w=\"urn:w\"><w:body>";
  // Stops once the markup reaches 2,000,000 bytes, before the closing tags are added.
  for (std::size_t p = 0; xml.size() < 2000000; ++p) {
    xml += "<w:p><w:r><w:t xml:space=\"preserve\">Write to " + email(p * 31 % count) +
           " or call the office between nine and five. </w:t></w:r></w:p>";
  }
  return xml + "</w:body></w:document>";
}

// One job in this (fresh) process; prints its peak memory in MB.
int run_job(const std::string& job, const std::string& path, std::size_t rows_wanted = 0) {
  // Exports a rows package with rows_wanted approved addresses.
  if (job == "rows") {
    std::string docx = read_file(path);
    std::vector<std::string> originals;
    // The same addresses that rows_part spread through the package.
    for (std::size_t i = 0; i < rows_wanted; ++i) originals.push_back(email(i));
    std::vector<Redaction> rows = approved_rows(originals);
    // Swapping with an empty vector frees the buffers (clear would keep the capacity), so the
    // export can reuse that memory instead of raising the high-water mark above it.
    std::vector<std::string>().swap(originals);
    // This peak already includes the package bytes and the rows, so the parent can subtract it.
    const double before = peak_mb();
    // The output sits beside the input and is removed right after.
    Status s = redact_docx(as_bytes(docx), rows, path + ".out.docx", true);
    std::remove((path + ".out.docx").c_str());
    if (!s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    // Two numbers, the peak before and the peak after, which the parent reads with fscanf.
    std::printf("%.1f %.1f\n", before, peak_mb());
    return 0;
  }
  // Regenerates the same part and the same address list, so it measures the search without the
  // package reading and writing.
  if (job == "rows-part") {
    // The search of one part alone, with the same texts.
    const std::string xml = rows_part(rows_wanted);
    std::vector<DocxReplacement> replacements;
    for (std::size_t i = 0; i < rows_wanted; ++i) replacements.push_back({email(i), "[EMAIL]"});
    const double before = peak_mb();
    // Called without the counts out-parameter.
    auto out = redact_document_xml(xml, replacements);
    if (!out) return std::fprintf(stderr, "%s\n", out.error().c_str()), 1;
    std::printf("%.1f %.1f\n", before, peak_mb());
    return 0;
  }
  // Taken before either kind of job allocates, so the difference is the job's growth.
  const double before = peak_mb();
  if (job == "extract") {
    // Only the error is used; the extracted pages are discarded.
    auto pages = read_docx_text(path);
    if (!pages) return std::fprintf(stderr, "%s\n", pages.error().c_str()), 1;
  } else {
    std::string docx = read_file(path);
    // These three texts occur in every unit of the markup and text bombs; the nesting unit holds
    // none of them.
    std::vector<Redaction> rows = approved_rows({"John Smith", "+1 555-0100", "john@example.org"});
    // export3 runs three exports of the same bytes at once; export runs one.
    const int parallel = job == "export3" ? 3 : 1;
#ifdef HAVE_GATE
    DocxJobGate gate;
#endif
    std::vector<std::thread> threads;
    // One slot per thread, written only by thread k, and read only after all joins.
    std::vector<std::string> errors(parallel);
    for (int k = 0; k < parallel; ++k) {
      // k is copied so each thread keeps its own index; docx, rows, errors and the gate are shared
      // by reference.
      threads.emplace_back([&, k] {
        // A distinct output path per thread, so the concurrent exports never write the same file.
        std::string out = path + ".out" + std::to_string(k) + ".docx";
#ifdef HAVE_GATE
        Status s = redact_docx(as_bytes(docx), rows, out, true, &gate);
#else
        Status s = redact_docx(as_bytes(docx), rows, out, true);
#endif
        if (!s) errors[k] = s.error();
        std::remove(out.c_str());
      });
    }
    // All threads are joined before any error is reported, so none is left running on exit.
    for (auto& t : threads) t.join();
    for (const auto& e : errors) {
      if (!e.empty()) return std::fprintf(stderr, "%s\n", e.c_str()), 1;
    }
  }
  // Same two-number output as the other jobs.
  std::printf("%.1f %.1f\n", before, peak_mb());
  return 0;
}

int run_peak(std::size_t megabytes) {
  char tmpl[] = "/tmp/bench-docx-peak-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // This equals megabytes as a double, in MiB (256 gives 256.0); it is the write_bomb target,
  // which the real part stays a little under.
  const double inflated = static_cast<double>(megabytes << 20) / (1 << 20);
  char exe[4096];
  // readlink does not end the name with a NUL, so n bytes are used to build the string;
  // /proc/self/exe is Linux-only.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  const std::string self(exe, static_cast<std::size_t>(n));
  std::printf("main part inflated: %.0f MB\n", inflated);
  for (Shape shape : {Shape::Markup, Shape::Text, Shape::Nesting}) {
    const std::string path = dir + "/" + shape_name(shape) + ".docx";
    // A bomb that cannot be written ends the whole run with its error.
    if (std::string e = write_bomb(path, megabytes, shape); !e.empty()) return std::fprintf(stderr, "%s\n", e.c_str()), 1;
    // Measures the packed file's size, which is printed beside the inflated size.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    for (const char* job : {"extract", "export", "export3"}) {
      // A fresh process for each job: the peak is the job's own.
      std::string command = self + " --job " + std::string(job) + " " + path;
      // Runs this same program in --job mode, so each job's peak starts from a new process.
      std::FILE* p = popen(command.c_str(), "r");
      double before = 0, after = 0;
      // got counts the numbers parsed; both must be present.
      int got = p ? std::fscanf(p, "%lf %lf", &before, &after) : 0;
      int rc = p ? pclose(p) : -1;
      // Missing numbers or a nonzero exit status marks only this job as failed, and the loop goes
      // on.
      if (got != 2 || rc != 0) {
        std::printf("%-7s %-8s failed\n", shape_name(shape), job);
        continue;
      }
      // The ratio is the growth over the inflated size; for example, a peak of 600 MB after 80 MB
      // before, on 256 MB, is (600 - 80) / 256 = 2.03x.
      std::printf("%-7s (%.1f MB file) %-8s peak %.0f MB (%.0f MB before the job): %.2fx the inflated part%s\n",
                  shape_name(shape), size / 1e6, job, after, before, (after - before) / inflated,
                  std::strcmp(job, "export3") == 0 ? " (goal: two jobs' worth)" : " (goal < 2x)");
    }
    // Each bomb is removed once its three jobs have run.
    std::remove(path.c_str());
  }
  rmdir(dir.c_str());
  return 0;
}

// Returns an empty string if readlink fails.
std::string self_path() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

// Builds one package with rows_part, then runs the full export and the search alone in two fresh
// processes with the same count.
int run_rows(std::size_t count) {
  char tmpl[] = "/tmp/bench-docx-rows-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string path = dir + "/rows.docx";
  const std::string xml = rows_part(count);
  std::size_t bytes = 0;
  // The total length of all count addresses, printed as the rows' text size.
  for (std::size_t i = 0; i < count; ++i) bytes += email(i).size();
  {
    auto w = ZipWriter::create(path);
    if (!w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
    (void)w->start_entry("[Content_Types].xml", ZipMethod::Stored, 0, 0100644);
    (void)w->write("<Types/>");
    (void)w->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0100644);
    (void)w->write(xml);
    if (!w->finish()) return 1;
  }
  // peak[k][0] is before and peak[k][1] is after; k=0 is the export and k=1 is the part's search
  // alone.
  double peak[2][2] = {};
  for (int k = 0; k < 2; ++k) {
    // The count goes as the fourth argument, which main passes on as rows_wanted.
    std::string command = self_path() + (k == 0 ? " --job rows " : " --job rows-part ") + path + " " + std::to_string(count);
    std::FILE* p = popen(command.c_str(), "r");
    int got = p ? std::fscanf(p, "%lf %lf", &peak[k][0], &peak[k][1]) : 0;
    int rc = p ? pclose(p) : -1;
    // On failure, cleans up the package and directory before returning.
    if (got != 2 || rc != 0) {
      std::remove(path.c_str());
      rmdir(dir.c_str());
      return std::printf("rows export failed\n"), 1;
    }
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
  // The export shows its absolute peak, and the search shows only its growth.
  std::printf("%zu approved e-mails (%.1f MB of text), %.1f MB main part: export peak %.0f MB "
              "(%.0f MB before the export) (goal < 150 MB); the part's search alone %.0f MB more than before it\n",
              count, bytes / 1e6, xml.size() / 1e6, peak[0][1], peak[0][0], peak[1][1] - peak[1][0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --job needs a job name and a path; the optional fourth argument is the row count.
  if (argc > 3 && std::strcmp(argv[1], "--job") == 0) {
    return run_job(argv[2], argv[3], argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0);
  }
  // Defaults to 100,000 addresses.
  if (argc > 1 && std::strcmp(argv[1], "rows") == 0) {
    return run_rows(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000);
  }
  // Defaults to a main part that inflates to 256 MiB.
  if (argc > 1 && std::strcmp(argv[1], "peak") == 0) {
    return run_peak(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256);
  }
  // Any other first argument means replace mode; strtoul turns text that is not a number into 0.
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  std::size_t row_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  return run_replace(megabytes, row_count);
}
