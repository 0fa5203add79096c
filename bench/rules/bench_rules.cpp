// Throughput of detect_page without the entity model, on one core.
//   bench_rules [pages] [--realistic-only | --per-pattern | --pathological-only [name part]]
// --per-pattern times each pattern on its own.
//
// Pathological pages and the page-size comparison run each in a fresh
// process (this program again) with the application's allocator setting,
// as the first large page of a scan meets them: no heap warmed by earlier
// pages. The patterns are built before the clock starts.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "pipeline/detect.hpp"
#include "pipeline/heuristic_scanner.hpp"
#include "pipeline/pattern_set.hpp"
#include "pipeline/regex.hpp"
#include "platform/base/allocator.hpp"

namespace {

// CPU time of this thread: the figure per core, whatever else the machine runs.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Prints the patterns that take at least `min_ms` over all pages.
void time_patterns(const std::vector<std::string>& pages, const std::vector<std::string>& codes, double min_ms = 0) {
  // The pattern set's regexes come first and the heuristic scanner's follow; layer_patterns marks
  // the split so the second loop can tell them apart.
  std::vector<const tarnel::Regex*> regexes;
  for (const auto& p : tarnel::build_pattern_set(codes).patterns) regexes.push_back(p.regex);
  const std::size_t layer_patterns = regexes.size();  // searched as the regex layer does, by the page's digits
  const tarnel::HeuristicScanner h = tarnel::HeuristicScanner::create();
  for (const tarnel::Regex* r : {h.company_suffix_re, h.company_percent_re, h.company_after_word_re, h.name_role_re,
                                 h.name_percent_re, h.pt_representative_re, h.pt_street_address_re, h.line_name_re}) {
    regexes.push_back(r);
  }
  tarnel::MatchScratch scratch;
  // These five regexes are timed here run by run, each with its lead regex over the stretches from
  // find_run_stretches. They are also among the eight appended above, so each appears twice in the
  // output: once this way and once as a plain search.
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
    // With the default min_ms of 0, every pattern is printed.
    if (ms >= min_ms) {
      std::printf("  %8.2f ms %6zu matches  run by run: %.48s\n", ms, matches,
                  std::string(tarnel::regex_source(*r)).c_str());
    }
  }
  std::vector<tarnel::TextDigits> page_digits;
  // Digit summaries are computed once per page, before any clock starts, so their cost is not part
  // of any pattern's time.
  for (const auto& page : pages) page_digits.push_back(tarnel::text_digits(page, scratch));
  for (std::size_t k = 0; k < regexes.size(); ++k) {
    const tarnel::Regex* r = regexes[k];
    std::size_t matches = 0;
    const double t = thread_seconds();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Only the pattern-set regexes get the page's own digit summary. The heuristic ones are
      // searched with TextDigits::Any.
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

// Seconds since the steady clock's epoch; only differences between two readings mean anything.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Holds the same region codes as main's local list, for the child modes, which return before that
// list is made.
const std::vector<std::string> CODES = {"global", "us", "eu", "br", "de"};

// In the child: one pathological page, "cpu_ms wall_ms findings name".
int child_pathological(std::size_t index) {
  // Builds every pathological page but runs only the one at index. An index past the end returns 2
  // with no output, which the parent reports as no answer.
  const auto pages = tarnel::bench::pathological_pages(50 * 1024);
  if (index >= pages.size()) return 2;
  const double c = thread_seconds(), w = wall_seconds();
  const std::size_t n = tarnel::detect_page(pages[index].text, 0, CODES, nullptr, nullptr).size();
  // This one line is the format fresh_process_figures parses: CPU ms, wall ms, findings, then the
  // name up to the newline.
  std::printf("%.3f %.3f %zu %s\n", (thread_seconds() - c) * 1e3, (wall_seconds() - w) * 1e3, n,
              pages[index].name.c_str());
  return 0;
}

// In the child: about 3 MB of realistic text as pages of `page_bytes`
// each, "cpu_s bytes findings page_faults".
int child_page_size(std::size_t page_bytes) {
  // Takes 1,000 realistic pages of at least 3,000 bytes each, about 3 MB, and joins them into
  // pages of at least page_bytes. A page closes on the first small page that takes it to
  // page_bytes or beyond, and any remainder becomes a shorter last page. With page_bytes 3000,
  // each small page stands alone.
  const std::vector<std::string> small = tarnel::bench::realistic_pages(1000, 7);
  std::vector<std::string> pages;
  std::string page;
  for (const std::string& p : small) {
    page += p;
    if (page.size() >= page_bytes) pages.push_back(std::move(page)), page.clear();
  }
  if (!page.empty()) pages.push_back(std::move(page));
  std::size_t bytes = 0, findings = 0;
  // Minor page faults across the detection loop show how much fresh memory larger pages make the
  // process touch.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const double c = thread_seconds();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    findings += tarnel::detect_page(pages[i], static_cast<std::uint32_t>(i), CODES, nullptr, nullptr).size();
    bytes += pages[i].size();
  }
  const double spent = thread_seconds() - c;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("%.6f %zu %zu %ld\n", spent, bytes, findings, after.ru_minflt - before.ru_minflt);
  return 0;
}

// Runs this program again with `args`; its one line of output.
std::string run_child(const std::string& args) {
  // The program's own path is read once from /proc/self/exe. readlink writes no terminator, so its
  // returned length sizes the string; on failure the path is empty.
  static const std::string self = [] {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  }();
  std::string line;
  // The path is wrapped in single quotes so a path with blanks reaches the shell as one word. All
  // output lines are joined, and a failed popen returns an empty string.
  if (FILE* p = ::popen(("'" + self + "' " + args).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) line += buffer;
    ::pclose(p);
  }
  return line;
}

void fresh_process_figures() {
  std::printf("pathological pages of 50 KB, each in a fresh process (goal: each under 50 ms):\n");
  double worst = 0;
  // Only the number of pages is needed here, and it is the same for any size, so pages of 1 byte
  // keep this call cheap. Each child builds its own 50 KB pages.
  const std::size_t count = tarnel::bench::pathological_pages(1).size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string line = run_child("--child-pathological " + std::to_string(i));
    double cpu = 0, wall = 0;
    std::size_t n = 0;
    int used = 0;
    // %n records how many characters the numbers used, so the name is the rest of the line, blanks
    // included. Because %n does not count toward the return value, fewer than 3 means a missing or
    // empty answer.
    if (std::sscanf(line.c_str(), "%lf %lf %zu %n", &cpu, &wall, &n, &used) < 3) {
      std::printf("  page %zu: no answer\n", i);
      continue;
    }
    std::string name = line.substr(static_cast<std::size_t>(used));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    // The worst figure is taken from wall time, not CPU time.
    if (wall > worst) worst = wall;
    std::printf("  %-48s %8.2f ms (%.2f ms CPU)  %zu findings\n", name.c_str(), wall, cpu, n);
  }
  std::printf("  slowest pathological page: %.2f ms\n", worst);

  std::printf("page size, about 3 MB of realistic text in a fresh process (goal: 3 MB pages at least 70%% of "
              "the MB/s of 3 KB pages):\n");
  double base = 0;
  // The first size that answers sets the base, normally 3 KB. If that child fails, the next
  // successful size becomes 100%.
  for (std::size_t size : {3000, 30000, 300000, 3000000}) {
    const std::string line = run_child("--child-page-size " + std::to_string(size));
    double seconds = 0;
    std::size_t bytes = 0, findings = 0;
    long faults = 0;
    // Lines without the numbers, or with no measured time, are skipped, so the MB/s division never
    // divides by zero.
    if (std::sscanf(line.c_str(), "%lf %zu %zu %ld", &seconds, &bytes, &findings, &faults) < 3 || seconds <= 0) continue;
    const double mbs = bytes / 1e6 / seconds;
    if (base == 0) base = mbs;
    std::printf("  pages of %7zu bytes: %6.1f MB/s (%3.0f%% of 3 KB pages), %zu findings, %ld page faults\n", size,
                mbs, 100 * mbs / base, findings, faults);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Called before anything else, so both the parent and each child it starts run with the same
  // allocator setting.
  tarnel::configure_allocator();  // as the applications do
  // Child modes run one throwaway detect_page first, so pattern building stays outside the
  // measured step.
  if (argc > 2 && std::string(argv[1]) == "--child-pathological") {
    (void)tarnel::detect_page("warm up", 0, CODES, nullptr, nullptr);
    return child_pathological(std::strtoul(argv[2], nullptr, 10));
  }
  if (argc > 2 && std::string(argv[1]) == "--child-page-size") {
    (void)tarnel::detect_page("warm up", 0, CODES, nullptr, nullptr);
    return child_page_size(std::strtoul(argv[2], nullptr, 10));
  }
  // The first argument is the number of realistic pages, 2,000 by default, so any mode flag must
  // come second.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::vector<std::string> codes = {"global", "us", "eu", "br", "de"};

  // Compile the patterns before timing.
  (void)tarnel::detect_page("warm up", 0, codes, nullptr, nullptr);

  // Runs the pathological pages here, in this process, one after another. An optional third
  // argument keeps only pages whose name contains it.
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
  // Times every pattern over all realistic pages, then each pathological page alone, printing only
  // patterns that take at least 5 ms there.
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
  // The total spans the loop, including the per-page clock reads used to find the slowest page.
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

  // Without --realistic-only, the fresh-process figures run first. The same pathological pages
  // then run here, after the realistic pages have warmed this heap, for comparison.
  if (argc > 2 && std::string(argv[2]) == "--realistic-only") return 0;
  fresh_process_figures();
  std::printf("pathological pages of 50 KB, one after another in this process:\n");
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
