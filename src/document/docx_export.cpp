// The export of a whole DOCX package (redact_docx_replacements in
// docx_redactor.hpp): which parts are rewritten and how, the writing of the
// package, and the read-back that decides whether the file may stay.
//
// Every XML part of the package is searched, whatever its name: the parts
// the relationships reach (the main part, headers and footers, notes,
// comments, the glossary, charts, diagrams, custom XML items, document
// properties) and any other entry that is XML by its content type or its
// name. The relationship walk says what each part is (docx_package.hpp):
// relationship parts get their external targets searched, custom XML items
// every attribute value, other XML parts their shown attributes
// (docx_links.hpp), and embedded packages, HTML and plain text chunks are
// rewritten as docx_embedded.hpp says. A package's thumbnail, a picture of
// its first page as it was, is left out with the references to it whenever
// there is anything to replace. The parts the package declares as XML or
// reaches must parse (the export fails otherwise, before the output
// exists); a stray entry that does not parse is copied as it is, like every
// other entry, and left to the read-back.
#include <algorithm>
#include <ctime>
#include <future>
#include <optional>

#include "document/docx_bindings.hpp"
#include "document/docx_embedded.hpp"
#include "document/docx_links.hpp"
#include "document/docx_package.hpp"
#include "document/docx_part_redactor.hpp"
#include "document/docx_readback.hpp"
#include "document/docx_redactor.hpp"
#include "platform/base/fd.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/zip/zip_reader.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_writer.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kMainPart = "word/document.xml";
constexpr std::uint32_t kEntryMode = 0100644;
constexpr int kMaxDepth = 3;  // packages inside packages that are rewritten

// The part's name in messages: "document.xml", "header1.xml".
std::string part_label(std::string_view name) { return std::string(name.substr(name.rfind('/') + 1)); }

// Hands data on to the archive in pieces of a useful size.
class EntrySink {
 public:
  explicit EntrySink(ZipWriter& writer) : writer_(writer) { buffer_.reserve(kSize); }
  Status operator()(std::string_view data) {
    if (buffer_.size() + data.size() > kSize) {
      if (Status s = flush(); !s) return s;
      if (data.size() >= kSize) return writer_.write(data);
    }
    buffer_.append(data);
    return {};
  }
  Status flush() {
    Status s = buffer_.empty() ? Status{} : writer_.write(buffer_);
    buffer_.clear();
    return s;
  }

 private:
  static constexpr std::size_t kSize = 256 * 1024;
  ZipWriter& writer_;
  std::string buffer_;
};

// What every package of one export shares.
struct Job {
  const DocxPartRedactor& parts;
  const DocxLinkSearch& links;
  std::vector<std::size_t>& counts;
  // Reads every part of the source as it passes (the top package only).
  DocxReadback* source = nullptr;
};

// The package's relationships or its content types without the references
// to its thumbnails (folded names): the `Relationship` of that type, the
// `Override` of those parts. Nothing when there was none.
Result<std::optional<std::string>> without_thumbnails(std::string_view xml, const std::vector<std::string>& thumbnails) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  std::size_t cut_depth = 0, cut_start = 0;  // an element being cut, written with an end tag
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) break;
    if (cut_depth > 0) {
      if (event->kind == XmlEventKind::StartTag) ++cut_depth;
      if (event->kind == XmlEventKind::EndTag && --cut_depth == 0) {
        cuts.emplace_back(cut_start, xml.find('>', event->offset) + 1);
      }
      continue;
    }
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    const std::string_view local = xml_local_name(event->name);
    bool cut = false;
    if (local == "Relationship") {
      const auto type = xml_attribute(event->attributes, "Type");
      cut = type && type->ends_with("/metadata/thumbnail") && xml_attribute(event->attributes, "TargetMode") != "External";
    } else if (local == "Override") {
      const auto name = xml_attribute(event->attributes, "PartName");
      const auto part = name ? resolve_part_target("", *name) : std::nullopt;
      cut = part && std::find(thumbnails.begin(), thumbnails.end(), fold_part_name(*part)) != thumbnails.end();
    }
    if (!cut) continue;
    if (event->kind == XmlEventKind::EmptyTag) {
      const std::size_t end = static_cast<std::size_t>(event->attributes.data() - xml.data()) + event->attributes.size() + 2;
      cuts.emplace_back(event->offset, end);
    } else {
      cut_depth = 1;
      cut_start = event->offset;
    }
  }
  if (cuts.empty()) return std::optional<std::string>();
  std::string out;
  out.reserve(xml.size());
  std::size_t copied = 0;
  for (const auto& [from, to] : cuts) {
    out.append(xml.substr(copied, from - copied));
    copied = to;
  }
  out.append(xml.substr(copied));
  return std::optional<std::string>(std::move(out));
}

// Parts of these sizes are read by the source's reader while they are
// written: below, a thread costs more than it saves; above, the reader's
// and the writer's working memory together would come near twice the part.
constexpr std::size_t kReadAlongside = 256 * 1024;
constexpr std::size_t kReadAlongsideMax = 16 * 1024 * 1024;

bool xml_typed(std::string_view content_type) {
  return content_type.ends_with("+xml") || content_type.ends_with("/xml");
}

class PackageExport {
 public:
  PackageExport(ZipReader& archive, DocxPackage model, Job& job, int depth, std::optional<std::uint64_t> main)
      : archive_(archive), model_(std::move(model)), job_(job), depth_(depth), main_(main) {}

  // What prepare() will hold, inflated, as the entries declare it.
  std::uint64_t held_size() const {
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < model_.parts.size(); ++i) {
      if (!must_parse(i)) continue;
      if (auto entry = archive_.open_entry(i)) size += entry->size;
    }
    return size;
  }

  // Reads and checks every part that must parse, and applies the attribute
  // search to it.
  Status prepare() {
    held_.resize(model_.parts.size());
    read_later_.assign(model_.parts.size(), false);
    // A preview picture shows the first page as it was: an export that
    // replaces anything leaves it out, and the references to it.
    std::vector<std::string> thumbnails;
    if (!job_.links.empty()) {
      for (const DocxPart& part : model_.parts) {
        if (part.thumbnail) thumbnails.push_back(fold_part_name(part.name));
      }
    }
    for (std::uint64_t i = 0; i < model_.parts.size(); ++i) {
      if (model_.parts[i].kind == DocxPartKind::Package) {
        if (Status s = check_names(i); !s) return s;
      }
      if (!must_parse(i)) continue;
      const DocxPart& part = model_.parts[i];
      const std::string label = "Failed to read " + part_label(main_ && i == *main_ ? kMainPart : part.name) + ": ";
      auto entry = archive_.open_entry(i);
      if (!entry) return fail(label + entry.error());
      auto xml = archive_.read(i);
      if (!xml) return fail(label + xml.error());
      if (!is_valid_utf8(*xml)) return fail(label + "stream did not contain valid UTF-8");
      if (Status checked = DocxPartRedactor::check(*xml); !checked) return fail(label + "XML parse error: " + checked.error());
      const DocxLinkValues which = part.relationships ? DocxLinkValues::ExternalTargets
                                   : part.data_store  ? DocxLinkValues::AllAttributes
                                                      : DocxLinkValues::ShownAttributes;
      auto values = redact_docx_links(*xml, which, job_.links, job_.counts);
      if (!values) return fail(label + "XML parse error: " + values.error());
      const std::string folded = fold_part_name(part.name);
      const bool cut_thumbnails = !thumbnails.empty() && (folded == "_rels/.rels" || folded == "[content_types].xml");
      // The source's reader reads a large part that stays as it is while
      // the part is written (write_entry); any other part, now.
      if (job_.source) {
        if (*values || cut_thumbnails || xml->size() < kReadAlongside || xml->size() > kReadAlongsideMax) {
          job_.source->read_part(part.name, *xml);
        } else {
          read_later_[i] = true;
        }
      }
      held_[i] = *values ? std::move(**values) : std::move(*xml);
      if (cut_thumbnails) {
        auto cut = without_thumbnails(*held_[i], thumbnails);
        if (!cut) return fail(label + "XML parse error: " + cut.error());
        if (*cut) held_[i] = std::move(**cut);
      }
    }
    dropped_ = !thumbnails.empty();
    return {};
  }

  Status write(ZipWriter& writer) {
    const std::time_t now = std::time(nullptr);
    for (std::uint64_t i = 0; i < model_.parts.size(); ++i) {
      if (dropped_ && model_.parts[i].thumbnail) continue;
      auto entry = archive_.open_entry(i);
      if (!entry) return fail("Failed to read zip entry: " + entry.error());
      Status started = writer.start_entry(entry->name, entry->method, now, kEntryMode);
      if (!started) return fail("Failed to start zip entry: " + started.error());
      EntrySink sink(writer);
      Status written = write_entry(i, *entry, sink);
      if (!written) return written;
    }
    return {};
  }

 private:
  // An embedded package whose entries share a name is refused before
  // anything is written, as the package itself would be.
  Status check_names(std::uint64_t i) {
    const std::string label = "Failed to read " + part_label(model_.parts[i].name) + ": ";
    auto data = archive_.read(i);
    if (!data) return fail(label + data.error());
    if (!data->starts_with(std::string_view("PK\x03\x04", 4))) return {};
    auto inner = ZipReader::open(*data);
    if (!inner) return {};
    if (auto twice = inner->duplicate_name(true)) return fail(label + "two entries named " + *twice);
    return {};
  }

  bool must_parse(std::uint64_t i) const {
    const DocxPart& part = model_.parts[i];
    if (part.directory || part.kind != DocxPartKind::Xml) return false;
    if ((main_ && i == *main_) || part.relationships) return true;
    std::string ext = part.name.substr(part.name.rfind('.') + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "vml") return false;
    return part.reached || xml_typed(fold_part_name(part.content_type));
  }

  // The redacted XML part: its character data, and the bindings of the
  // controls that changed.
  Status write_xml(std::string_view xml, EntrySink& sink) {
    auto to_sink = [&](std::string_view piece) { return sink(piece); };
    if (xml.find("dataBinding") == std::string_view::npos) return job_.parts.redact(xml, to_sink, job_.counts, true);
    std::string out;
    out.reserve(xml.size());
    Status s = job_.parts.redact(
        xml,
        [&](std::string_view piece) -> Status {
          out.append(piece);
          return {};
        },
        job_.counts, true);
    if (!s) return s;
    auto unbound = drop_changed_bindings(xml, out);
    if (!unbound) return fail(unbound.error());
    return sink(*unbound ? **unbound : out);
  }

  Status write_entry(std::uint64_t i, const ZipEntry& entry, EntrySink& sink) {
    const DocxPart& part = model_.parts[i];
    const std::string label = part_label(main_ && i == *main_ ? kMainPart : entry.name);
    if (held_[i]) {
      // The part is written as it is redacted: no second copy of it. The
      // source's reader reads the same bytes meanwhile, on a thread of its
      // own (it shares nothing with the search but the unchanged text).
      std::future<void> reading;
      if (read_later_[i]) {
        reading = std::async(std::launch::async, [&] { job_.source->read_part(part.name, *held_[i]); });
      }
      Status written = write_xml(*held_[i], sink);
      if (reading.valid()) reading.get();
      if (written) written = sink.flush();
      if (!written) return fail("Failed to write " + label + ": " + written.error());
      held_[i].reset();
      return {};
    }
    if (part.kind == DocxPartKind::Opaque || part.directory) return copy(i, entry, sink);

    auto data = archive_.read(i);
    if (!data) return fail("Failed to read entry: " + data.error());
    if (job_.source) job_.source->read_part(entry.name, *data);
    std::optional<std::string> rewritten;
    switch (part.kind) {
      case DocxPartKind::Xml:
        // A stray entry: rewritten when it is XML at all.
        if (is_valid_utf8(*data) && DocxPartRedactor::check(*data)) {
          auto values = redact_docx_links(*data, DocxLinkValues::ShownAttributes, job_.links, job_.counts);
          const std::string_view xml = values && *values ? std::string_view(**values) : std::string_view(*data);
          Status written = write_xml(xml, sink);
          if (written) written = sink.flush();
          if (!written) return fail("Failed to write " + label + ": " + written.error());
          return {};
        }
        break;
      case DocxPartKind::Package: {
        auto inner = redact_inner(*data);
        if (!inner) return fail("Failed to read " + label + ": " + inner.error());
        rewritten = std::move(*inner);
        break;
      }
      case DocxPartKind::Html: rewritten = redact_html_chunk(*data, job_.links, job_.counts); break;
      case DocxPartKind::PlainText: rewritten = redact_text_chunk(*data, job_.links, job_.counts); break;
      case DocxPartKind::Opaque: break;
    }
    Status written = sink(rewritten ? std::string_view(*rewritten) : std::string_view(*data));
    if (written) written = sink.flush();
    if (!written) return fail("Failed to write entry: " + written.error());
    return {};
  }

  // Other entries go through in pieces, whatever their size.
  Status copy(std::uint64_t i, const ZipEntry& entry, EntrySink& sink) {
    if (job_.source) job_.source->begin(entry.name);
    Status write_failure;
    Status read = archive_.read_into(i, [&](std::string_view piece) -> Status {
      if (job_.source) job_.source->piece(piece);
      write_failure = sink(piece);
      return write_failure;
    });
    if (read) read = write_failure = sink.flush();
    if (!write_failure) return fail("Failed to write entry: " + write_failure.error());
    if (!read) return fail("Failed to read entry: " + read.error());
    if (job_.source) job_.source->end();
    return {};
  }

  // An embedded package, rewritten whole; nothing when it is no archive
  // (it is then copied as it is).
  Result<std::optional<std::string>> redact_inner(std::string_view bytes) {
    if (depth_ + 1 > kMaxDepth || !bytes.starts_with(std::string_view("PK\x03\x04", 4))) {
      return std::optional<std::string>();
    }
    auto archive = ZipReader::open(bytes);
    if (!archive) return std::optional<std::string>();
    if (auto twice = archive->duplicate_name(true)) return fail("two entries named " + *twice);
    auto model = read_docx_package(*archive);
    if (!model) return model.take_error();
    Job inner_job{job_.parts, job_.links, job_.counts, nullptr};
    PackageExport inner(*archive, std::move(*model), inner_job, depth_ + 1, std::nullopt);
    if (Status s = inner.prepare(); !s) return fail(s.error());
    auto zip = MemoryZip::create();
    if (!zip) return zip.take_error();
    if (Status s = inner.write(zip->writer()); !s) return fail(s.error());
    auto out = zip->finish();
    if (!out) return out.take_error();
    return std::optional<std::string>(std::move(*out));
  }

  ZipReader& archive_;
  DocxPackage model_;
  Job& job_;
  int depth_;
  std::optional<std::uint64_t> main_;
  std::vector<std::optional<std::string>> held_;
  std::vector<bool> read_later_;  // the source's reader reads the held part as it is written
  bool dropped_ = false;  // the thumbnails are left out
};

std::string refusal(std::size_t texts, const std::vector<std::string>& parts) {
  std::string where;
  for (const std::string& p : parts) where += (where.empty() ? "" : ", ") + p;
  return "Export refused: " + std::to_string(texts) + (texts == 1 ? " approved text" : " approved texts") +
         " would still be readable in the exported file (" + where + "); nothing was exported";
}

}  // namespace

Status redact_docx_replacements(std::span<const std::uint8_t> docx,
                                const std::vector<DocxReplacement>& replacements,
                                const std::filesystem::path& output,
                                std::vector<std::size_t>* counts, DocxJobGate* gate) {
  if (counts) counts->clear();
  std::string_view bytes(reinterpret_cast<const char*>(docx.data()), docx.size());
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail("Failed to read DOCX zip: " + archive.error());
  // Readers disagree on which of two like-named entries counts.
  if (auto twice = archive->duplicate_name(true)) return fail("Failed to read DOCX zip: two entries named " + *twice);

  auto main_index = archive->locate(kMainPart);
  if (!main_index) return fail("Failed to find document.xml: " + main_index.error());
  auto main_entry = archive->open_entry(*main_index);
  if (!main_entry) return fail("Failed to find document.xml: " + main_entry.error());
  auto model = read_docx_package(*archive, kMainPart);
  if (!model) return model.take_error();

  std::vector<std::string> originals, labels;
  for (const DocxReplacement& r : replacements) {
    originals.push_back(r.original);
    labels.push_back(r.replacement);
  }
  std::vector<std::size_t> found(replacements.size(), 0);
  std::vector<std::uint8_t> in_source;
  DocxJobGate::Slot slot;
  {
    // The search, the source's reader and the held parts are let go before
    // the written file is read back, so the two readers never coexist.
    const DocxPartRedactor parts(replacements);
    const DocxLinkSearch links(replacements);
    // What stood in the source, read by the read-back's own reader as the
    // export goes: only those texts count in the file written.
    DocxReadback source(originals, {});
    Job job{parts, links, found, &source};
    PackageExport package(*archive, std::move(*model), job, 0, *main_index);
    // Every part that must parse is held, inflated, while the package is
    // written.
    if (gate) slot = gate->enter(package.held_size());
    if (Status s = package.prepare(); !s) return s;

    auto writer = ZipWriter::create(output);
    if (!writer) return fail("Failed to create output DOCX: " + writer.error());
    if (Status s = package.write(*writer); !s) return s;
    Status finished = writer->finish();
    if (!finished) return fail("Failed to finalize DOCX: " + finished.error());
    in_source = source.finding().found;
  }

  // What the file now says is read back, part by part: an approved text
  // that stood in the source and can still be read there refuses the export.
  DocxReadback check(originals, labels, in_source);
  auto written = read_whole_file(output);
  Status read = written ? check.read_package(*written) : Status(fail(written.error()));
  std::size_t remaining = 0;
  for (std::uint8_t f : check.finding().found) remaining += f;
  if (!read || remaining > 0) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    if (!read) return fail("Failed to check output DOCX: " + read.error());
    return fail(refusal(remaining, check.finding().parts));
  }
  if (counts) *counts = std::move(found);
  return {};
}

}  // namespace tarnel
