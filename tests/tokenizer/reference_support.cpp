/*
 * Builds the fixtures for comparing our tokenizer with a reference encoder run under Node: scratch
 * folders removed at process exit, the committed corpus and generated variants of it, and
 * SentencePiece models trained with spm_train and converted to JSON by a Python script. Texts
 * travel as JSON string lines written beside the tokenizer file to encode.js, whose output lines
 * are parsed back and compared index by index with our own encodes. The only shared state is the
 * static Cleanup registry that scratch_dir appends to. reference_encode returns an empty vector
 * when node fails, so callers check reference_available first.
 */
#include "reference_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/tokenizer/tokenizer.hpp"

namespace tarnel::testing {
namespace {

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'. Paths built into the commands below go through here;
// spm_flags and convert_flags are pasted unquoted so that one string can carry several options.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''"; else q += c;
  }
  return q + "'";
}

// Runs cmd under popen and returns all it wrote to stdout, storing pclose's status; if popen
// fails, status is -1 and the output is empty. Stderr is not captured, so callers redirect it
// inside cmd.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  // Reads in 64 KiB chunks until EOF, so output of any length is collected.
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// Collects every scratch directory; as a function-local static its destructor runs at normal exit
// and removes them all, with errors swallowed by the error_code overload.
struct Cleanup {
  std::vector<std::string> dirs;
  ~Cleanup() {
    std::error_code ec;
    for (auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
// Built on first use, so registering a directory never depends on the order of static
// initialization.
Cleanup& cleanup() {
  static Cleanup c;
  return c;
}

// Splits on the whitespace that stream extraction skips; runs of it collapse, and leading or
// trailing whitespace produces no empty words.
std::vector<std::string> split_ws(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

// mkdtemp fills in the XXXXXX in place and creates the directory; without it no test can run, so
// failure aborts.
std::string scratch_dir() {
  char tmpl[] = "/tmp/tarnel-tok-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  cleanup().dirs.push_back(d);
  return d;
}

// Binary mode writes the bytes unchanged; a file that cannot be opened is not reported.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each non-empty line must be a JSON string literal; parse throws on invalid JSON and
// get<std::string> throws on any other JSON type.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  std::istringstream in(read_file(TARNEL_SOURCE_DIR "/tests/tokenizer/corpus.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::string>());
  }
  return out;
}

// Output order: all base lines, then for each base line two re-spaced variants and each of its
// words alone, then five forms of each extra word. The fixed seed makes the list identical on
// every run, so a failure reproduces.
std::vector<std::string> extended_corpus(const std::vector<std::string>& extra_words) {
  std::vector<std::string> base = corpus();
  std::vector<std::string> out = base;
  std::mt19937 rng(20240611);
  const std::vector<std::string> gaps = {"  ", "\t", " \t ", "\u00a0", "\u3000", "   ", " \n ", "\u2003"};
  for (const std::string& line : base) {
    std::vector<std::string> words = split_ws(line);
    for (int variant = 0; variant < 2; ++variant) {
      std::string s = variant ? "  " : "";
      for (size_t i = 0; i < words.size(); ++i) {
        // Between words, roughly one gap in three is drawn from the odd gaps above, the rest are
        // one plain space.
        if (i) s += (rng() % 3 == 0) ? gaps[rng() % gaps.size()] : " ";
        s += words[i];
        // Roughly one word in four gets a random extra word glued on, after a space, or between
        // spaces; with no extras the && skips the draw, so the random stream differs from a run
        // with extras.
        if (!extra_words.empty() && rng() % 4 == 0) {
          const std::string& e = extra_words[rng() % extra_words.size()];
          switch (rng() % 3) {
            case 0: s += e; break;
            case 1: s += " " + e; break;
            default: s += " " + e + " "; break;
          }
        }
      }
      if (variant) s += " ";
      out.push_back(s);
    }
    for (const std::string& w : words) out.push_back(w);
  }
  // For e = "<<ENT>>" this adds "<<ENT>>", " <<ENT>>", "<<ENT>><<ENT>>", "x<<ENT>>y" and "<<ENT>>
  // <<ENT>> x".
  for (const std::string& e : extra_words) {
    out.push_back(e);
    out.push_back(" " + e);
    out.push_back(e + e);
    out.push_back("x" + e + "y");
    out.push_back(e + " " + e + " x");
  }
  return out;
}

// Returns "" when either command exits non-zero; spm_train's output goes to prefix.log in dir, and
// the model it writes as prefix.model is what the converter reads.
std::string train_tokenizer(const std::string& dir, const std::string& name, const std::string& spm_flags,
                            const std::string& convert_flags) {
  // Training text: the corpus lines with their words shuffled, many times over.
  std::string train = dir + "/" + name + ".train.txt";
  // The training text is written once per dir and name; a later call with the same pair reuses the
  // file.
  if (!std::filesystem::exists(train)) {
    // Seed 7 makes the 30 shuffled passes over the corpus the same on every run.
    std::mt19937 rng(7);
    std::ostringstream text;
    std::vector<std::string> base = corpus();
    for (int round = 0; round < 30; ++round) {
      for (const std::string& line : base) {
        std::vector<std::string> w = split_ws(line);
        std::shuffle(w.begin(), w.end(), rng);
        for (size_t i = 0; i < w.size(); ++i) text << (i ? " " : "") << w[i];
        text << "\n";
      }
    }
    write_file(train, text.str());
  }
  std::string prefix = dir + "/" + name;
  std::string cmd = "spm_train --input=" + shell_quote(train) + " --model_prefix=" + shell_quote(prefix) +
                    " --model_type=unigram --hard_vocab_limit=false --num_threads=2 " + spm_flags + " > " +
                    shell_quote(prefix + ".log") + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  std::string out = prefix + ".json";
  cmd = "/usr/bin/python3 " + shell_quote(TARNEL_SOURCE_DIR "/tests/tokenizer/spm_to_json.py") + " " +
        shell_quote(prefix + ".model") + " " + shell_quote(out) + " " + convert_flags;
  if (std::system(cmd.c_str()) != 0) return "";
  return out;
}

// The shell prints "yes" only when node runs and the package directory exists; the exit status is
// ignored and the output must start with "yes".
bool reference_available() {
  int st;
  std::string out = run("node --version > /dev/null 2>&1 && test -d " +
                            shell_quote(TARNEL_SOURCE_DIR "/tests/tokenizer/reference/node_modules/tokenizers") +
                            " && echo yes",
                        &st);
  return out.rfind("yes", 0) == 0;
}

// The texts file at tokenizer_path + ".corpus.jsonl" is overwritten on each call; encode.js must
// print one JSON value per line in input order. A non-zero exit gives an empty vector, and a line
// that is not JSON throws from parse.
std::vector<nlohmann::json> reference_encode(const std::string& tokenizer_path, const std::vector<std::string>& texts) {
  std::string corpus_path = tokenizer_path + ".corpus.jsonl";
  std::string lines;
  for (const std::string& t : texts) lines += nlohmann::json(t).dump() + "\n";
  write_file(corpus_path, lines);
  int status;
  std::string out = run("node " + shell_quote(TARNEL_SOURCE_DIR "/tests/tokenizer/reference/encode.js") + " " +
                            shell_quote(tokenizer_path) + " " + shell_quote(corpus_path),
                        &status);
  std::vector<nlohmann::json> result;
  if (status != 0) return result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) result.push_back(nlohmann::json::parse(line));
  return result;
}

// A text agrees when the reference gave an id array equal to ours, or when the reference gave
// something else (an error object) and our encode failed too. A size mismatch, including the empty
// result of a failed run, is reported as a reference failure before any comparison.
std::string compare_with_reference(const std::string& tokenizer_path, const std::vector<std::string>& texts) {
  auto tok = tokenizer_from_json(read_file(tokenizer_path));
  if (!tok) return "our loader failed: " + tok.error();
  std::vector<nlohmann::json> ref = reference_encode(tokenizer_path, texts);
  if (ref.size() != texts.size()) return "the reference encoder failed on " + tokenizer_path;
  std::ostringstream report;
  int shown = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto ours = tok->encode(texts[i]);
    nlohmann::json mine = ours ? nlohmann::json(*ours) : nlohmann::json{{"error", ours.error()}};
    // Reference {"error": ...} with ours [5]: mine is not an object, so the text counts as a
    // difference.
    bool same = ref[i].is_array() ? mine == ref[i] : mine.is_object();
    if (!same && shown++ < 8) {
      report << "text " << nlohmann::json(texts[i]).dump() << "\n  ours:      " << mine.dump()
             << "\n  reference: " << ref[i].dump() << "\n";
    }
  }
  // shown counts every difference although only eight are printed: 11 differences give 8 entries
  // and "... 3 more".
  if (shown > 8) report << "... " << shown - 8 << " more\n";
  return report.str();
}

}  // namespace tarnel::testing
