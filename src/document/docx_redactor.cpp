/*
 * Builds the DOCX export from review rows: the approved rows with a non-empty original are ranked
 * longest first, each gets one new text, and `redact_docx_replacements` writes and checks the
 * file. Its per-replacement counts then decide which rows are logged as matching nothing.
 */
#include "document/docx_redactor.hpp"

#include <algorithm>
#include <unordered_map>

#include "document/redactor.hpp"
#include "platform/base/log.hpp"
#include "platform/unicode/word_edges.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kLogTarget = "document::docx_redactor";

std::string block_run(std::size_t bytes) {
  std::string out;
  // One block per byte, not per character, capped at 20: "Zoë" (4 bytes) gives four blocks, a
  // 45-byte name twenty.
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes, 20); ++i) out += "\u2588";
  return out;
}

}  // namespace

Status redact_docx(std::span<const std::uint8_t> docx, const std::vector<Redaction>& rows,
                   const std::filesystem::path& output, bool text_replace, DocxJobGate* gate) {
  std::vector<const Redaction*> approved;
  for (const Redaction& row : rows) {
    if (row.status == "approved" && !row.original_text.empty()) approved.push_back(&row);
  }
  // The order is the rank, so where occurrences overlap the longer original's new text wins;
  // stable keeps equal lengths in row order.
  std::stable_sort(approved.begin(), approved.end(), [](const Redaction* a, const Redaction* b) {
    return a->original_text.size() > b->original_text.size();
  });

  std::vector<DocxReplacement> replacements;
  replacements.reserve(approved.size());
  for (const Redaction* row : approved) {
    std::string text;
    if (!text_replace) {
      text = block_run(row->original_text.size());
    } else if (!row->replacement.empty()) {
      text = row->replacement;
    } else {
      text = "[" + std::string(category_label(row->category)) + "]";
    }
    replacements.push_back(DocxReplacement{row->original_text, std::move(text)});
  }

  std::vector<std::size_t> counts;
  Status status = redact_docx_replacements(docx, replacements, output, &counts, gate);
  // Empty counts mean nothing was counted, so no row is reported as unmatched.
  if (counts.empty()) return status;
  // Rows of one text (equal under NFC) share one search, whose stretches are
  // counted for one of them: a row matched when any of them did.
  std::unordered_map<std::string, std::size_t> replaced;
  const std::size_t n = std::min(counts.size(), approved.size());
  // Summed by NFC text: only the first of NFC-equal rows receives stretches, so a later twin with
  // 0 still counts as matched.
  for (std::size_t k = 0; k < n; ++k) replaced[nfc(approved[k]->original_text)] += counts[k];
  for (std::size_t k = 0; k < n; ++k) {
    // The id only: the original text is the personal data itself.
    if (replaced[nfc(approved[k]->original_text)] == 0) {
      log_warn(kLogTarget, "approved redaction " + approved[k]->id + " matched no text in the document");
    }
  }
  return status;
}

}  // namespace tarnel
