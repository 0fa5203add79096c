// Start-up over a data folder with a large database: what open_app_state
// (the database, then the sweep of leftovers) costs in time and memory.
//   bench_startup build DIR [MB [PAGES]]
//                                 fills DIR with documents of PAGES pages
//                                 (default 1000) of 64 KiB text, MB megabytes
//                                 of page rows in all (default 700); each page
//                                 with its text file, each document with its
//                                 stored copy and export
//   bench_startup start DIR       one start-up; prints its seconds
//   bench_startup hold DIR CMD... holds DIR as a running instance does
//                                 while CMD runs (a second instance's start)
// run.sh runs `start` under /usr/bin/time -v for the peak resident size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/leftovers.hpp"
#include "lib/instance_lock.hpp"
#include "lib/setup.hpp"
#include "platform/base/data_layout.hpp"

namespace fs = std::filesystem;
using namespace tarnel;

namespace {

constexpr std::size_t kPageBytes = 64 * 1024;

void touch(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Text that does not compress to nothing: words from a small generator.
std::string page_text(std::uint32_t seed) {
  static const char* words[] = {"contract", "Anna", "Lisbon", "invoice", "meeting", "ana@example.com",
                                "+1 555 0100", "street", "payment", "order", "2024-03-01", "account"};
  std::string out;
  out.reserve(kPageBytes);
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < kPageBytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out += words[x % 12];
    out += (x >> 8) % 9 == 0 ? '\n' : ' ';
  }
  return out;
}

int build(const fs::path& dir, std::size_t megabytes, int pages_per_document) {
  auto state = open_app_state(dir);
  if (!state) return std::fprintf(stderr, "%s\n", state.error().c_str()), 1;
  const Database& db = (*state)->db;
  for (const fs::path& d : {documents_dir(dir), text_dir(dir), clean_dir(dir)}) fs::create_directories(d);
  const std::size_t pages_total = megabytes * 1024 * 1024 / kPageBytes;
  const std::size_t documents = (pages_total + pages_per_document - 1) / pages_per_document;
  for (std::size_t n = 0; n < documents; ++n) {
    const std::string id = "bench-" + std::to_string(n);
    const fs::path copy = *stored_copy_file(dir, id);
    if (!db.insert_document(id, id + ".pdf", "pdf", "0", pages_per_document, copy.native())) return 1;
    touch(copy, "%PDF-1.4 stand-in");
    // Stored a hundred pages at a time, as a scan stores its groups.
    for (int first = 0; first < pages_per_document; first += 100) {
      std::vector<PageScan> pages;
      for (int k = first; k < pages_per_document && k < first + 100; ++k) {
        PageScan& page = pages.emplace_back();
        page.document_id = id;
        page.page_number = k;
        page.raw_text = page_text(static_cast<std::uint32_t>(n * pages_per_document + k));
        touch(*page_text_file(dir, id, k), "p");  // the sweep reads names only
      }
      if (auto st = db.store_page_scans(id, pages, false); !st) {
        return std::fprintf(stderr, "%s\n", st.error().c_str()), 1;
      }
    }
    const fs::path exported = clean_dir(dir) / (id + "_redacted.pdf");
    touch(exported, "%PDF-1.4 stand-in");
    if (!db.set_clean_path(id, exported.native())) return 1;
  }
  std::printf("built %zu documents, %zu pages of %zu KiB text\n", documents, documents * pages_per_document,
              kPageBytes / 1024);
  return 0;
}

int start(const fs::path& dir) {
  const auto t0 = std::chrono::steady_clock::now();
  auto state = open_app_state(dir);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  if (!state) return std::fprintf(stderr, "%s\n", state.error().c_str()), 1;
  std::printf("start-up: %.3f s\n", took.count());
  return 0;
}

// Holds the folder shared, as a running instance, while the command runs.
int hold(const fs::path& dir, char** command) {
  InstanceLock lock = take_instance_lock(dir);
  share_instance_lock(lock);
  if (!lock.fd) return std::fprintf(stderr, "cannot hold %s\n", dir.c_str()), 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::execvp(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 2 && mode == "build") {
    const std::size_t mb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 700;
    const int pages = argc > 4 ? std::atoi(argv[4]) : 1000;
    if (mb == 0 || pages <= 0) return 2;
    return build(argv[2], mb, pages);
  }
  if (argc > 2 && mode == "start") return start(argv[2]);
  if (argc > 3 && mode == "hold") return hold(argv[2], argv + 3);
  std::fprintf(stderr, "usage: bench_startup build DIR [MB [PAGES]] | start DIR | hold DIR CMD...\n");
  return 2;
}
