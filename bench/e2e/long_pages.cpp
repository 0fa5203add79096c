// Long single pages through the dispatcher (bench_e2e --long-pages): the
// scan of a page whose findings all come before (or after) 5 MB of plain
// text, 4 MB pages of short e-mails and of bare addresses, and a DOCX whose main part inflates to
// 64 MiB as one page, each beside the same text scanned as 3 KB pages.
// Prints each scan's seconds and MB/s of page text: for the two orders the
// medians of five rounds, for the others one run each (the page is scanned
// whole first, then as 3 KB pages).
#include "long_pages.hpp"
#include "stand_in_pdf.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/invoke.hpp"
#include "lib/setup.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/zip/zip_writer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Discards every event the handlers emit.
class NullSink final : public tarnel::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};
// Opens nothing and returns a default Status.
class NullOpener final : public tarnel::Opener {
 public:
  tarnel::Status open(const std::string&) override { return {}; }
};

// Elapsed wall time since t0 on the monotonic clock, in seconds.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fresh core on its own data folder; each call answered in turn.
struct Core {
  // A per-core folder, removed when the Core is destroyed.
  fs::path dir;
  std::unique_ptr<tarnel::AppState> state;
  tarnel::TaskRuntime runtime{4};
  NullSink sink;
  NullOpener opener;

  // The tag and the process id keep separate sections and concurrent runs in different folders; a
  // leftover folder is removed first.
  explicit Core(const std::string& tag)
      : dir(fs::temp_directory_path() / ("tarnel-bench-long-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    auto opened = tarnel::open_app_state(dir);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      // A core that cannot open its state ends the program.
      std::exit(1);
    }
    state = std::move(opened).value();
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~Core() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Builds a Bridge over the same state and runtime for each call, then blocks on the future until
  // the handler's callback sets it; the callback captures p by reference, which holds because
  // f.get() waits. Any error prints and exits, so callers only see successes.
  std::string call(const std::string& name, std::string args) {
    std::promise<tarnel::Result<std::string>> p;
    auto f = p.get_future();
    tarnel::Bridge bridge{*state, runtime, sink, opener};
    tarnel::invoke_handler(bridge, {name, std::move(args), false, [&p](tarnel::Result<std::string> r) { p.set_value(std::move(r)); }});
    auto r = f.get();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
      std::exit(1);
    }
    return std::move(r).value();
  }

  // Passes the file by path with pageCount 0; the reply is a JSON string holding the new
  // document's id.
  std::string upload(const fs::path& file) {
    return json::parse(call("upload_document", json{{"filePath", file.string()}, {"pageCount", 0}}.dump()));
  }
};

struct Timed {
  double seconds = 0;
  long findings = 0;
};

// One scan of `pages` for a new document; its time and findings.
Timed scan(Core& core, const std::string& id, const std::vector<std::string>& pages) {
  // Serializes the pages before the clock starts, so only the dispatcher call is timed.
  std::string args = json{{"id", id}, {"pages", pages}}.dump();
  auto t0 = std::chrono::steady_clock::now();
  // The handler's reply is the findings count as text.
  long findings = std::stol(core.call("scan_document_text", std::move(args)));
  return {seconds_since(t0), findings};
}

// Rewrites the same one-page file each time; each upload of it gives a new document id.
fs::path stand_in_pdf(Core& core) {
  fs::path file = core.dir / "in.pdf";
  std::ofstream(file, std::ios::binary) << tarnel_bench::stand_in_pdf(1);
  return file;
}

// The text cut into pages of about `bytes`, each ending at a line end.
std::vector<std::string> as_pages(const std::string& text, std::size_t bytes) {
  std::vector<std::string> pages;
  std::size_t at = 0;
  while (at < text.size()) {
    // Cuts at most bytes ahead, unless the text ends first.
    std::size_t end = std::min(text.size(), at + bytes);
    if (end < text.size()) {
      // Moves the cut to just after the next newline at or past end, so every page but possibly
      // the last ends with a line end; with no newline left, the page takes the rest of the text.
      std::size_t nl = text.find('\n', end);
      end = nl == std::string::npos ? text.size() : nl + 1;
    }
    pages.push_back(text.substr(at, end - at));
    at = end;
  }
  return pages;
}

// Decimal megabytes per second.
double mbs(std::size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// Takes v by value and sorts the copy; with five rounds, index 2 is the middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Whole lines until the size is reached, so it overshoots by less than one line.
std::string plain_text(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "the parties agree that the terms below apply to every delivery made under this order\n";
  return out;
}

std::string findings_text(int count) {
  std::string out;
  // One address per line; for example, 3 gives clerk0, clerk1 and clerk2 @example.com.
  for (int i = 0; i < count; ++i) out += "clerk" + std::to_string(i) + "@example.com\n";
  return out;
}

std::string short_emails(std::size_t bytes) {
  std::string out;
  // Each message holds two addresses and repeats until bytes is reached.
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "From: ana.silva" + n + "@example.com\nTo: bob" + n + "@example.org\nSubject: invoice " + n +
           "\nHi Bob, the invoice is attached. Thanks, Ana\n\n";
  }
  return out;
}

// Bare addresses, one a line: a finding every dozen bytes.
std::string short_addresses(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "u" + std::to_string(i) + "@ex.io\n";
  return out;
}

// One paragraph's text of the DOCX, two findings each.
std::string docx_paragraph(int i) {
  const std::string n = std::to_string(i);
  return "Write to clerk" + n + "@example.com about order " + n + " or see host 10.1." + std::to_string(i % 250) +
         "." + std::to_string(i % 200) + " today";
}

// A DOCX whose word/document.xml inflates to at least `part_bytes`.
void write_big_docx(const fs::path& path, std::size_t part_bytes) {
  auto zip = tarnel::ZipWriter::create(path);
  if (!zip) std::exit(1);
  (void)zip->start_entry("[Content_Types].xml", tarnel::ZipMethod::Deflate, 0, 0644);
  (void)zip->write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  (void)zip->start_entry("word/document.xml", tarnel::ZipMethod::Deflate, 0, 0644);
  // The first chunk opens the declaration, document and body; each later chunk holds only
  // paragraphs.
  std::string chunk =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  std::size_t written = 0;
  // written + chunk.size() is the part so far, so paragraphs are added until the part reaches
  // part_bytes.
  for (int i = 0; written + chunk.size() < part_bytes; ++i) {
    chunk += "<w:p><w:r><w:t>" + docx_paragraph(i) + "</w:t></w:r></w:p>";
    // Flushes each time the chunk passes 1 MiB, so the whole part is never held in memory at once.
    if (chunk.size() > (1 << 20)) {
      written += chunk.size();
      (void)zip->write(chunk);
      chunk.clear();
    }
  }
  // The closing tags go with the last unflushed chunk.
  chunk += "</w:body></w:document>";
  (void)zip->write(chunk);
  // A package that cannot be finished ends the program.
  if (!zip->finish()) std::exit(1);
}

// The page scanned whole against the same text as 3 KB pages.
void page_against_small_pages(const char* name, Core& core, const std::string& page) {
  // Each scan gets its own fresh upload, so the two results never share a document.
  Timed whole = scan(core, core.upload(stand_in_pdf(core)), {page});
  Timed small = scan(core, core.upload(stand_in_pdf(core)), as_pages(page, 3000));
  // The final figure is the speed of the whole page as a percentage of the speed of the 3 KB
  // pages.
  std::printf("  %s: %.2f MB, %ld findings: one page %.2fs (%.2f MB/s), as 3 KB pages %.2fs (%.2f MB/s): %.0f%%\n",
              name, page.size() / 1e6, whole.findings, whole.seconds, mbs(page.size(), whole.seconds), small.seconds,
              mbs(page.size(), small.seconds), 100 * mbs(page.size(), whole.seconds) / mbs(page.size(), small.seconds));
  std::fflush(stdout);
}

}  // namespace

// only picks one section (order, emails or docx); an empty string runs all three, each on its own
// Core.
int run_long_pages(std::size_t docx_mib, const std::string& only) {
  std::printf("long pages through scan_document_text, rule layers only:\n");
  if (only.empty() || only == "order") {
    Core core("order");
    // 20,000 addresses, and about 5 MB of findings-free text, placed before or after each other.
    const std::string findings = findings_text(20000), text = plain_text(5 * 1000 * 1000);
    const std::vector<std::string> first_page = {findings + text}, last_page = {text + findings};
    (void)scan(core, core.upload(stand_in_pdf(core)), last_page);  // the database's first growth, untimed
    std::vector<double> first, last;
    // Alternating the two orders within each round spreads drift evenly over both.
    for (int round = 0; round < 5; ++round) {
      first.push_back(scan(core, core.upload(stand_in_pdf(core)), first_page).seconds);
      last.push_back(scan(core, core.upload(stand_in_pdf(core)), last_page).seconds);
    }
    // Dividing the larger median by the smaller gives the same ratio whichever order is slower.
    const double a = median(first), b = median(last);
    std::printf("  20,000 findings then 5 MB of text: %.2fs; the text first: %.2fs (medians of 5); ratio %.2f "
                "(goal: at most 1.2)\n",
                a, b, std::max(a, b) / std::min(a, b));
    std::fflush(stdout);
  }
  if (only.empty() || only == "emails") {
    Core core("emails");
    page_against_small_pages("4 MB page of short e-mails", core, short_emails(4 * 1000 * 1000));
    page_against_small_pages("4 MB page of bare e-mail addresses", core, short_addresses(4 * 1000 * 1000));
  }
  if (only.empty() || only == "docx") {
    Core core("docx");
    const fs::path file = core.dir / "big.docx";
    // docx_mib << 20 bytes; for example, 64 gives 67108864.
    write_big_docx(file, docx_mib << 20);
    const std::string id = core.upload(file);
    auto t0 = std::chrono::steady_clock::now();
    // Times only the reading of the DOCX text; the reply is a JSON array of page texts.
    json pages = json::parse(core.call("extract_docx_text", json{{"id", id}}.dump()));
    const double extract = seconds_since(t0);
    // The whole main part comes back as one page, the first element.
    const std::string page = pages.at(0).get<std::string>();
    std::printf("  DOCX of a %zu MiB main part: text read in %.2fs (%zu page)\n", docx_mib, extract, pages.size());
    std::fflush(stdout);
    Timed whole = scan(core, id, {page});
    Timed small = scan(core, core.upload(stand_in_pdf(core)), as_pages(page, 3000));
    std::printf("  DOCX page: %.2f MB, %ld findings: one page %.2fs (%.2f MB/s), as 3 KB pages %.2fs (%.2f MB/s): "
                "%.0f%% (goal: at least 50%%)\n",
                page.size() / 1e6, whole.findings, whole.seconds, mbs(page.size(), whole.seconds), small.seconds,
                mbs(page.size(), small.seconds), 100 * mbs(page.size(), whole.seconds) / mbs(page.size(), small.seconds));
    std::fflush(stdout);
  }
  return 0;
}
