// Throughput of detect_page without the entity model, on one core.
//   bench_rules [pages] [--realistic-only | --per-pattern | --pathological-only [name part]]
// --per-pattern times each pattern on its own.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "pipeline/detect.hpp"
#include "pipeline/heuristic_scanner.hpp"
#include "pipeline/pattern_set.hpp"
#include "pipeline/regex.hpp"

namespace {

// CPU time of this thread: the figure per core, whatever else the machine runs.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Prints the patterns that take at least `min_ms` over all pages.
void time_patterns(const std::vector<std::string>& pages, const std::vector<std::string>& codes, double min_ms = 0) {
  std::vector<const tarnel::Regex*> regexes;
  for (const auto& p : tarnel::build_pattern_set(codes).patterns) regexes.push_back(p.regex);
  const std::size_t layer_patterns = regexes.size();  // searched as the regex layer does, by the page's digits
  const tarnel::HeuristicScanner h = tarnel::HeuristicScanner::create();
  for (const tarnel::Regex* r : {h.company_suffix_re, h.company_percent_re, h.company_after_word_re, h.name_role_re,
                                 h.name_percent_re, h.pt_representative_re, h.pt_street_address_re, h.line_name_re}) {
    regexes.push_back(r);
  }
  tarnel::MatchScratch scratch;
  const std::pair<const tarnel::Regex*, const tarnel::Regex*> runs[] = {
      {h.company_suffix_re, h.company_suffix_lead}, {h.company_after_word_re, h.company_after_word_lead},
      {h.company_percent_re, h.company_percent_lead}, {h.name_role_re, h.name_role_lead},
      {h.name_percent_re, h.name_percent_lead}};
  for (const auto& [r, lead] : runs) {
    std::size_t matches = 0;
    const double t = thread_seconds();
    for (const auto& page : pages) {
      tarnel::for_each_match_after_runs(*r, *lead, page, tarnel::find_run_stretches(page), scratch,
                                        [&](const tarnel::RegexMatch&) { return ++matches, true; });
    }
    const double ms = (thread_seconds() - t) * 1e3;
    if (ms >= min_ms) {
      std::printf("  %8.2f ms %6zu matches  run by run: %.48s\n", ms, matches,
                  std::string(tarnel::regex_source(*r)).c_str());
    }
  }
  std::vector<tarnel::TextDigits> page_digits;
  for (const auto& page : pages) page_digits.push_back(tarnel::text_digits(page, scratch));
  for (std::size_t k = 0; k < regexes.size(); ++k) {
    const tarnel::Regex* r = regexes[k];
    std::size_t matches = 0;
    const double t = thread_seconds();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const tarnel::TextDigits digits = k < layer_patterns ? page_digits[i] : tarnel::TextDigits::Any;
      tarnel::for_each_match(*r, pages[i], scratch, [&](const tarnel::RegexMatch&) { return ++matches, true; },
                             digits);
    }
    const double ms = (thread_seconds() - t) * 1e3;
    if (ms >= min_ms) {
      std::printf("  %8.2f ms %6zu matches  %.60s\n", ms, matches, std::string(tarnel::regex_source(*r)).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::vector<std::string> codes = {"global", "us", "eu", "br", "de"};

  // Compile the patterns before timing.
  (void)tarnel::detect_page("warm up", 0, codes, nullptr, nullptr);

  if (argc > 2 && std::string(argv[2]) == "--pathological-only") {
    for (const auto& page : tarnel::bench::pathological_pages(50 * 1024)) {
      if (argc > 3 && page.name.find(argv[3]) == std::string::npos) continue;
      const double t = thread_seconds();
      const std::size_t n = tarnel::detect_page(page.text, 0, codes, nullptr, nullptr).size();
      std::printf("  %-48s %8.2f ms  %zu findings\n", page.name.c_str(), (thread_seconds() - t) * 1e3, n);
    }
    return 0;
  }
  const std::vector<std::string> pages = tarnel::bench::realistic_pages(count, 42);
  if (argc > 2 && std::string(argv[2]) == "--per-pattern") {
    std::printf("realistic pages:\n");
    time_patterns(pages, codes);
    for (const auto& page : tarnel::bench::pathological_pages(50 * 1024)) {
      std::printf("%s:\n", page.name.c_str());
      time_patterns({page.text}, codes, 5.0);
    }
    return 0;
  }
  std::size_t bytes = 0, findings = 0;
  double slowest = 0;
  const double start = thread_seconds();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const double t = thread_seconds();
    findings += tarnel::detect_page(pages[i], static_cast<std::uint32_t>(i), codes, nullptr, nullptr).size();
    const double s = thread_seconds() - t;
    if (s > slowest) slowest = s;
    bytes += pages[i].size();
  }
  const double total = thread_seconds() - start;
  std::printf("realistic pages: %zu pages, %.2f MB, %zu findings\n", pages.size(), bytes / 1e6, findings);
  std::printf("  throughput: %.1f MB/s on one core (%.3f ms per page), slowest page %.3f ms\n", bytes / 1e6 / total,
              total * 1e3 / pages.size(), slowest * 1e3);

  if (argc > 2 && std::string(argv[2]) == "--realistic-only") return 0;
  std::printf("pathological pages of 50 KB (goal: each under 100 ms):\n");
  double worst = 0;
  for (const auto& page : tarnel::bench::pathological_pages(50 * 1024)) {
    const double t = thread_seconds();
    const std::size_t n = tarnel::detect_page(page.text, 0, codes, nullptr, nullptr).size();
    const double s = thread_seconds() - t;
    if (s > worst) worst = s;
    std::printf("  %-48s %8.2f ms  %zu findings\n", page.name.c_str(), s * 1e3, n);
  }
  std::printf("  slowest pathological page: %.2f ms\n", worst * 1e3);
  return 0;
}
