// Upload by bytes -> scan -> bulk approve -> flattened export, through the
// dispatcher on the real file system (a folder under $TMPDIR, else /tmp),
// for 10, 100 and 1,000 pages of about 3 KB with about 20 findings each
// (rule layers only), or with --realistic the contract, invoice and letter
// pages of the rule-layer benchmark (about 70 findings each).
//
//   bench_e2e [pages...] [--jpeg-kb N] [--realistic] [--scan-only]
//   bench_e2e --dump-pages N FILE [--realistic]
//   bench_e2e --long-pages [MiB] [order|emails|docx]   (long single pages: see long_pages.hpp)
//
// Prints each stage's time, the scan's pages per second, and the export's
// peak resident memory beside its JPEG payload. --scan-only stops after the
// scan. --dump-pages writes the JSON array of N page texts to FILE, for
// bench/e2e/host.sh, which times the same scan through tarnel-headless.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../rules/corpus.hpp"
#include "long_pages.hpp"
#include "stand_in_pdf.hpp"
#include "lib/invoke.hpp"
#include "lib/setup.hpp"
#include "pipeline/detect.hpp"
#include "platform/base/base64.hpp"
#include "platform/runtime/runtime.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class NullSink final : public tarnel::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};
class NullOpener final : public tarnel::Opener {
 public:
  tarnel::Status open(const std::string&) override { return {}; }
};

// Resident and peak resident memory in bytes (/proc/self/status).
std::size_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10) * 1024;
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string page_text(int page) {
  std::string out;
  int finding = 0;
  while (out.size() < 3000) {
    out += "the parties agree that the terms below apply to every delivery made under this order and ";
    if (out.size() > static_cast<std::size_t>(140 * finding) && finding < 20) {
      switch (finding % 4) {
        case 0: out += "write to clerk" + std::to_string(page) + "x" + std::to_string(finding) + "@example.com "; break;
        case 1: out += "host 10." + std::to_string(page % 250) + "." + std::to_string(finding) + ".7 "; break;
        case 2: out += "see https://example.org/case/" + std::to_string(page) + "/" + std::to_string(finding) + " "; break;
        default: out += "mail ops" + std::to_string(finding) + "@example.net "; break;
      }
      ++finding;
    }
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::size_t jpeg_kb = 60;
  bool realistic = false, scan_only = false;
  std::string dump_file;
  if (argc > 1 && std::string(argv[1]) == "--long-pages") {
    tarnel::configure_allocator();
    (void)tarnel::detect_page("warm up ana@example.com", 0, {"global", "us", "eu", "br", "de"}, nullptr, nullptr);
    return run_long_pages(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64, argc > 3 ? argv[3] : "");
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump-pages" && i + 2 < argc) {
      sizes.push_back(std::atoi(argv[++i]));
      dump_file = argv[++i];
      continue;
    }
    if (a == "--jpeg-kb" && i + 1 < argc) jpeg_kb = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--realistic") realistic = true;
    else if (a == "--scan-only") scan_only = true;
    else sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {10, 100, 1000};
  auto texts_of = [&](int pages) {
    json texts = json::array();
    if (realistic) {
      for (auto& text : tarnel::bench::realistic_pages(static_cast<std::size_t>(pages), 42)) texts.push_back(std::move(text));
    } else {
      for (int p = 0; p < pages; ++p) texts.push_back(page_text(p));
    }
    return texts;
  };
  if (!dump_file.empty()) {
    std::ofstream(dump_file, std::ios::binary) << texts_of(sizes.front()).dump();
    return 0;
  }
  tarnel::configure_allocator();  // as setup_app does in the applications
  // The first scan of a process also builds the patterns: not timed here.
  (void)tarnel::detect_page("warm up ana@example.com", 0, {"global", "us", "eu", "br", "de"}, nullptr, nullptr);

  for (int pages : sizes) {
    fs::path dir = fs::temp_directory_path() / ("tarnel-bench-e2e-" + std::to_string(pages));
    fs::remove_all(dir);
    auto opened = tarnel::open_app_state(dir);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    auto state = std::move(opened).value();
    tarnel::TaskRuntime runtime;
    NullSink sink;
    NullOpener opener;
    tarnel::Bridge bridge{*state, runtime, sink, opener};
    auto call = [&](const std::string& name, std::string args) {
      std::promise<tarnel::Result<std::string>> p;
      auto f = p.get_future();
      tarnel::invoke_handler(bridge, {name, std::move(args), false, [&p](tarnel::Result<std::string> r) { p.set_value(std::move(r)); }});
      auto r = f.get();
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
        std::exit(1);
      }
      return std::move(r).value();
    };

    // A stand-in upload that opens: about 3 KB per page.
    std::string pdf = tarnel_bench::stand_in_pdf(pages);
    auto t0 = std::chrono::steady_clock::now();
    std::string id = json::parse(call("upload_document_bytes", json{{"filename", "bench.pdf"}, {"data", tarnel::base64_encode(pdf)}}.dump()));
    double t_upload = seconds_since(t0);

    json texts = texts_of(pages);
    std::string scan_args = json{{"id", id}, {"pages", texts}}.dump();
    t0 = std::chrono::steady_clock::now();
    int findings = std::stoi(call("scan_document_text", std::move(scan_args)));
    double t_scan = seconds_since(t0);
    if (scan_only) {
      std::printf("pages=%d findings=%d (%.1f a page) scan=%.3fs (%.0f pages/s)\n", pages, findings,
                  static_cast<double>(findings) / pages, t_scan, pages / t_scan);
      std::fflush(stdout);
      state.reset();
      fs::remove_all(dir);
      continue;
    }

    t0 = std::chrono::steady_clock::now();
    call("bulk_approve", json{{"documentId", id}}.dump());
    double t_approve = seconds_since(t0);

    // The export: page images of jpeg_kb each (the writer does not decode them).
    std::string jpeg(jpeg_kb * 1024, '\x5a');
    jpeg[0] = '\xff';
    jpeg[1] = '\xd8';
    std::size_t payload = jpeg.size() * static_cast<std::size_t>(pages);
    std::size_t before = status_kb("VmRSS:");
    reset_peak();
    t0 = std::chrono::steady_clock::now();
    std::string export_args;
    {
      std::string b64 = tarnel::base64_encode(jpeg);
      std::string page = R"({"jpegBase64":")" + b64 + R"(","width":1275,"height":1650,"pageWidth":612,"pageHeight":792})";
      export_args.reserve(32 + pages * (page.size() + 1));
      export_args = R"({"id":")" + id + R"(","pages":[)";
      for (int p = 0; p < pages; ++p) export_args += (p ? "," : "") + page;
      export_args += "]}";
    }
    call("export_clean_flat", std::move(export_args));
    double t_export = seconds_since(t0);
    std::size_t peak = status_kb("VmHWM:");
    std::size_t grew = peak > before ? peak - before : 0;

    std::printf("pages=%d findings=%d upload=%.3fs scan=%.3fs (%.0f pages/s) approve=%.3fs export=%.3fs "
                "jpeg_payload=%.1fMiB export_peak_growth=%.1fMiB (%.2fx payload, request text included)\n",
                pages, findings, t_upload, t_scan, pages / t_scan, t_approve, t_export, payload / 1048576.0,
                grew / 1048576.0, static_cast<double>(grew) / static_cast<double>(payload));
    std::fflush(stdout);
    state.reset();
    fs::remove_all(dir);
  }
  return 0;
}
