// Words per second of our tokenizer over a corpus, in two ways: whole lines,
// and each white-space separated word on its own (as the entity scanner
// encodes a chunk). Prints one line per way; run.sh sets the reference's
// figures beside them.
//
// usage: bench_tokenizer TOKENIZER_JSON CORPUS_JSONL [SECONDS]
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tokenizer/tokenizer.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t count_words(const std::string& s) {
  std::istringstream in(s);
  std::string w;
  size_t n = 0;
  while (in >> w) ++n;
  return n;
}

// Runs `pass` (one pass over the corpus) until `seconds` have gone by;
// returns words per second.
template <class F>
double measure(double seconds, size_t words_per_pass, F&& pass) {
  using clock = std::chrono::steady_clock;
  pass();  // warm-up
  size_t passes = 0;
  auto start = clock::now();
  double elapsed = 0;
  do {
    pass();
    ++passes;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(words_per_pass * passes) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tokenizer TOKENIZER_JSON CORPUS_JSONL [SECONDS]\n");
    return 2;
  }
  double seconds = argc > 3 ? std::stod(argv[3]) : 3.0;
  auto load_start = std::chrono::steady_clock::now();
  auto tok = tarnel::tokenizer_from_json(read_file(argv[1]));
  double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
  if (!tok) {
    std::fprintf(stderr, "load failed: %s\n", tok.error().c_str());
    return 1;
  }
  std::vector<std::string> lines, words;
  std::istringstream in(read_file(argv[2]));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    lines.push_back(nlohmann::json::parse(line).get<std::string>());
    std::istringstream ws(lines.back());
    std::string w;
    while (ws >> w) words.push_back(w);
  }
  size_t total_words = 0;
  for (const auto& l : lines) total_words += count_words(l);

  size_t sink = 0;
  bool failed = false;
  double lines_rate = measure(seconds, total_words, [&] {
    for (const auto& l : lines) {
      auto r = tok->encode(l);
      if (r) sink += r->size(); else failed = true;
    }
  });
  double words_rate = measure(seconds, words.size(), [&] {
    for (const auto& w : words) {
      auto r = tok->encode(w);
      if (r) sink += r->size(); else failed = true;
    }
  });
  if (failed) {
    std::fprintf(stderr, "an encode failed\n");
    return 1;
  }
  std::printf("ours       load %8.1f ms   lines %12.0f words/s   words one by one %12.0f words/s   (%zu tokens)\n",
              load_ms, lines_rate, words_rate, sink > 0 ? sink : 0);
  return 0;
}
