// The redacted copy of a DOCX document.
//
// Every approved original text is replaced in every XML part of the
// package (docx_export.cpp says how the parts are found and what each is).
// Each part is searched as its
// readers see it (docx_text.hpp): the shown text as one text, as the review
// reads it, so that an original split over runs, or over paragraphs, is
// found; deleted (and moved-away) text, field codes and the branches of
// alternate content the review does not read likewise, each as its own
// text; every other piece of character data and of CDATA content alone.
// Field codes are read with their links decoded (%XX, and "+" as a blank in
// a query); where a stretch was encoded, its new text is percent-encoded.
// An original is found in its own, its composed (NFC) and its decomposed
// (NFD) form, and only as a whole word where it begins or ends with a
// letter or digit of a script written with blanks (word_edges.hpp): "John
// Smith" is not replaced in "John Smithson". Occurrences that
// overlap are one stretch, which takes the new text of its first-ranked row.
// The new text goes where the stretch begins, in the first piece of text it
// touches; the stretch's characters in further pieces are removed, and so
// are the tab and break elements it covers, so that the text reads the new
// text and then what followed the stretch. Each run keeps its properties,
// and the elements between runs (proofing marks, bookmarks, fields) stay.
// A `t` (or `delText`, `instrText`) element without xml:space="preserve"
// whose text would then begin or end with a blank, which readers drop,
// gets xml:space="preserve" (and loses the blanks it had trimmed away);
// DrawingML's `t` keeps its blanks anyway and is left so.
// Nothing else of the markup changes and no reference is cut, so the part
// stays well-formed whatever the original text is (">", "p", "amp", a
// number).
// The attribute values a reader is shown, every attribute value of a custom
// XML item and the external targets of the relationship parts get the same
// replacements (docx_links.hpp), and so do
// embedded packages and HTML or plain text chunks (docx_embedded.hpp); a
// content control bound to a data store loses its binding where its text
// changed (docx_bindings.hpp). The package's thumbnail (a picture of its
// first page) is left out, and its relationship and content type with it.
// Every other entry of the package is copied with its data unchanged.
//
// After writing, the export reads every part of the file back with a reader
// of its own (docx_readback.hpp): when an approved text that stood in the
// source can still be read there (a stretch with nowhere to go, a part it
// cannot rewrite), the file is removed and the export refused.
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

// Applies `replacements` to the text of one part's XML `xml`, as above:
// their order is their rank. A new text is written escaped (& < > "), in
// CDATA content raw (a "]]>" in it splits the section). All are found in
// one pass over the part's own text, so text that a replacement put in is
// never searched. `counts`, when given, receives the number of stretches
// replaced with each entry's new text (it is left empty on failure). Failure: the
// tokenizer's description of malformed XML, or of a reference in character
// data that is not one of the five predefined entities or a character
// reference (the text reader refuses the same parts).
Result<std::string> redact_document_xml(std::string_view xml,
                                        const std::vector<DocxReplacement>& replacements,
                                        std::vector<std::size_t>* counts = nullptr);

// Writes to `output` a copy of the archive `docx` whose parts have the
// replacements applied, every entry in source order with its own method, the
// time of writing (UTC) and the mode 0o100644, then reads the written file
// back. The parts that must parse are held once, inflated; they and every
// other entry are written as they are read. A package whose held parts are
// heavy waits for a slot of `gate`, when given. Messages:
//   "Failed to read DOCX zip: {}" (also "... two entries named {name}" for a
//   package with two entries of one name, ignoring ASCII case),
//   "Failed to find document.xml: {}",
//   "Failed to read document.xml: {}" (and "Failed to read header1.xml: {}"
//   for the other text parts, "Failed to read document.xml.rels: {}" for
//   their relationship parts), "Failed to create output DOCX: {}",
//   "Failed to read zip entry: {}", "Failed to start zip entry: {}",
//   "Failed to write document.xml: {}", "Failed to read entry: {}",
//   "Failed to write entry: {}", "Failed to finalize DOCX: {}",
//   "Failed to check output DOCX: {}", and "Export refused: N approved
//   text(s) would still be readable in the exported file (part, part);
//   nothing was exported". Nothing is created when a failure comes before the output
//   file; a failed check removes it.
Status redact_docx_replacements(std::span<const std::uint8_t> docx,
                                const std::vector<DocxReplacement>& replacements,
                                const std::filesystem::path& output,
                                std::vector<std::size_t>* counts = nullptr, DocxJobGate* gate = nullptr);

// The export of a DOCX document: the rows whose status is exactly
// "approved" and whose original is not empty, longest original first (a
// stable order among equal lengths). The new text is, with `text_replace`,
// the row's replacement or else "[" + category label + "]"; without it, one
// "█" per byte of the original, at most 20. A row whose text (or a text
// equal to it under NFC, which shares its search) was replaced nowhere is
// logged by its id.
Status redact_docx(std::span<const std::uint8_t> docx, const std::vector<Redaction>& rows,
                   const std::filesystem::path& output, bool text_replace, DocxJobGate* gate = nullptr);

}  // namespace tarnel
