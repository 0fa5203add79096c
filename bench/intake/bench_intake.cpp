// One intake step over one file, for a whole-process measure (run.sh):
//   bench_intake upload FILE    the upload check and copy into a fresh data
//                               folder (removed afterwards)
//   bench_intake extract FILE   the DOCX text read
// Prints what came of it and the wall time of the step.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "document/docx_jobs.hpp"
#include "document/docx_reader.hpp"
#include "document/upload.hpp"
#include "storage/database.hpp"

namespace fs = std::filesystem;
using namespace tarnel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_intake upload|extract FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path file = argv[2];
  DocxJobGate gate;
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  if (mode == "upload") {
    const fs::path data = fs::temp_directory_path() / ("bench-intake-" + std::to_string(::getpid()));
    fs::create_directories(data);
    auto db = open_database((data / "tarnel.db").string());
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().c_str());
      return 1;
    }
    auto id = store_upload(file, file.filename().string(), 0, data, *db, &gate);
    outcome = id ? "accepted" : "refused: " + id.error();
    std::error_code ec;
    fs::remove_all(data, ec);
  } else if (mode == "extract") {
    auto pages = read_docx_text(file, &gate);
    outcome = pages ? "read " + std::to_string(pages->front().text.size()) + " bytes of text" : pages.error();
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s (%.2f s)\n", outcome.c_str(), seconds);
  return 0;
}
