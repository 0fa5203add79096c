// Helpers of the tokenizer tests: scratch folders, the corpus, trained
// SentencePiece models, and the reference encoder (the `tokenizers` Node
// binding under reference/).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarnel::testing {

// A fresh folder under /tmp, removed at exit.
std::string scratch_dir();

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// The committed corpus (tests/tokenizer/corpus.jsonl), one text per entry.
std::vector<std::string> corpus();

// The corpus and variants of it: white space runs, tabs, odd spaces, case,
// and each word on its own (as the entity scanner encodes them).
std::vector<std::string> extended_corpus(const std::vector<std::string>& extra_words = {});

// Trains a SentencePiece Unigram model on text made from the corpus and
// converts it to a tokenizer.json; returns its path. `spm_flags` are passed
// to spm_train, `convert_flags` to spm_to_json.py.
std::string train_tokenizer(const std::string& dir, const std::string& name, const std::string& spm_flags,
                            const std::string& convert_flags = "");

// Whether node and the installed reference package are present.
bool reference_available();

// The reference encoder's output for each text: the ids as a JSON array, or
// {"error": ...}.
std::vector<nlohmann::json> reference_encode(const std::string& tokenizer_path,
                                             const std::vector<std::string>& texts);

// Encodes every text with our tokenizer and the reference; returns a report of
// the first differences, empty when all agree id for id.
std::string compare_with_reference(const std::string& tokenizer_path, const std::vector<std::string>& texts);

}  // namespace tarnel::testing
