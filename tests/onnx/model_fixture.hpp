// Writes the stand-in span models of make_gliner_model.py into a temporary
// folder for a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tarnel::testing {

// A fresh temporary directory, removed when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    // Two random draws joined make a folder name unlikely to clash with another test's.
    path = std::filesystem::temp_directory_path() / ("tarnel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside the destructor; a failed
    // removal is left as is.
    std::filesystem::remove_all(path, ec);
  }
  // No copies, so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// One logit to plant: as the ONNX test reads back, {7, 0, 3, 2.5} puts 2.5 at the word of token 7,
// width 0, label 3.
struct LogitEntry {
  int token;
  int width;
  int label;
  double value;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  // Binary mode writes the bytes as given, with no newline translation.
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Writes the model and answers whether the generator succeeded.
inline bool make_span_model(const std::filesystem::path& out, const std::string& layout, int vocab_size,
                            const std::vector<LogitEntry>& logits) {
  std::string spec = "{\"vocab_size\": " + std::to_string(vocab_size) + ", \"layout\": \"" + layout +
                     "\", \"logits\": [";
  for (std::size_t i = 0; i < logits.size(); ++i) {
    if (i) spec += ", ";
    char value[64];
    // Nine significant digits are enough for the value to round-trip through a float.
    std::snprintf(value, sizeof value, "%.9g", logits[i].value);
    spec += "[" + std::to_string(logits[i].token) + ", " + std::to_string(logits[i].width) + ", " +
            std::to_string(logits[i].label) + ", " + value + "]";
  }
  spec += "]}";
  std::filesystem::path spec_path = out;
  // The spec sits beside the model with ".json" appended, as in m.onnx.json.
  spec_path += ".json";
  write_text(spec_path, spec);
  std::string cmd = "/usr/bin/python3 '" TARNEL_SOURCE_DIR "/tests/onnx/make_gliner_model.py' '" + out.string() +
                    "' '" + spec_path.string() + "'";
  // A nonzero exit status, or a shell that cannot start, gives false.
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tarnel::testing
