// The redacted copy of a DOCX document.
//
// Every approved original text is replaced in the character data of the main
// part "word/document.xml", escaped text and CDATA sections alike, longest
// original first; every other entry of the
// package is copied with its data unchanged. Replacements never touch markup
// (element and attribute names, attribute values) and never cut into an
// entity or character reference, so the part stays well-formed whatever the
// original text is (">", "p", "amp", a number).
//
// What stays readable: the text of every other part (headers, footers,
// notes, comments, properties), and an original that the part does not hold
// as one contiguous piece of character data (split over runs or paragraphs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/docx_jobs.hpp"
#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

// One replacement, both texts unescaped.
struct DocxReplacement {
  std::string original;
  std::string replacement;
};

// Applies `replacements`, in the order given, to the character data of the
// XML text `xml`: each replaces every occurrence of its escaped original
// (& < > " escaped) and then, when that differs, of its raw original, by its
// escaped replacement; inside CDATA sections, its raw original by its raw
// replacement (a "]]>" in it splits the section). Occurrences are taken left
// to right, never overlapping each other or an earlier one's; all are found
// in one pass over the part's own text, so text that a replacement put in is
// never searched. `counts`, when given, receives the number of occurrences
// replaced for each entry (it is left empty on failure). Failure: the
// tokenizer's description of malformed XML, or of a reference in character
// data that is not one of the five predefined entities or a character
// reference (the text reader refuses the same parts).
Result<std::string> redact_document_xml(std::string_view xml,
                                        const std::vector<DocxReplacement>& replacements,
                                        std::vector<std::size_t>* counts = nullptr);

// Writes to `output` a copy of the archive `docx` whose main part has the
// replacements applied, every entry in source order with its own method, the
// time of writing (UTC) and the mode 0o100644. The main part is held once,
// inflated; it and every other entry are written as they are read. A heavy
// main part waits for a slot of `gate`, when given. Messages:
//   "Failed to read DOCX zip: {}", "Failed to find document.xml: {}",
//   "Failed to read document.xml: {}", "Failed to create output DOCX: {}",
//   "Failed to read zip entry: {}", "Failed to start zip entry: {}",
//   "Failed to write document.xml: {}", "Failed to read entry: {}",
//   "Failed to write entry: {}", "Failed to finalize DOCX: {}".
// Nothing is created when a failure comes before the output file.
Status redact_docx_replacements(std::span<const std::uint8_t> docx,
                                const std::vector<DocxReplacement>& replacements,
                                const std::filesystem::path& output,
                                std::vector<std::size_t>* counts = nullptr, DocxJobGate* gate = nullptr);

// The export of a DOCX document: the rows whose status is exactly
// "approved" and whose original is not empty, longest original first (a
// stable order among equal lengths). The new text is, with `text_replace`,
// the row's replacement or else "[" + category label + "]"; without it, one
// "█" per byte of the original, at most 20. A row that matched nothing is
// logged by its id.
Status redact_docx(std::span<const std::uint8_t> docx, const std::vector<Redaction>& rows,
                   const std::filesystem::path& output, bool text_replace, DocxJobGate* gate = nullptr);

}  // namespace tarnel
