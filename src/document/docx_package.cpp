/*
 * Maps a ZIP archive's entries to a package description: each entry's name, content type, role and
 * kind. Names are looked up case-folded. Content types come from the `[Content_Types].xml`
 * overrides by part name, or else its defaults by extension. The relationship parts are then
 * walked breadth-first from the package root and the main part, marking relationship parts,
 * embedded packages, custom XML data stores, the root's thumbnail and every part reached. Kinds
 * are assigned only after the walk, since being embedded decides the fallback kind.
 */
#include "document/docx_package.hpp"

#include <deque>
#include <unordered_map>

#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each %XX whose two digits are hex; a "%" without two hex digits after it, and "+", stay
// as written, so "a%2Fb" gives "a/b" while "a%2" stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string lower(std::string_view text) { return fold_part_name(text); }

// Lowercased text after the last dot of the last segment: "media/image1.PNG" gives "png", while
// "a.b/file" and "file" give "" because a dot before the last slash does not count.
std::string extension_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return lower(name.substr(dot + 1));
}

// The relationship part of `source` ("" for the package itself).
std::string relationships_of(std::string_view source) {
  // Example: "word/document.xml" gives "word/_rels/document.xml.rels"; "" gives "_rels/.rels".
  const std::size_t slash = source.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

DocxPartKind kind_of(const DocxPart& part, bool embedded_by_relationship) {
  const std::string ext = extension_of(part.name);
  const std::string type = lower(part.content_type);
  static constexpr std::string_view kPackages[] = {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx",
                                                   "xltm", "pptx", "pptm", "potx", "potm", "ppsx", "ppsm"};
  // The order of checks settles overlaps: an Office package extension, or an officedocument type
  // not ending in "xml", wins over every later test; a type containing "vmldrawing" is kept out of
  // that branch.
  for (std::string_view p : kPackages) {
    if (ext == p) return DocxPartKind::Package;
  }
  if (type.find("openxmlformats-officedocument") != std::string::npos && !ends_with(type, "xml") &&
      type.find("vmldrawing") == std::string::npos) {
    return DocxPartKind::Package;
  }
  if (ext == "htm" || ext == "html" || ext == "xhtml" || type == "text/html" || type == "application/xhtml+xml") {
    return DocxPartKind::Html;
  }
  if (ext == "txt" || type == "text/plain") return DocxPartKind::PlainText;
  if (ends_with(type, "+xml") || type == "application/xml" || type == "text/xml" || ext == "xml" ||
      ext == "rels" || ext == "vml") {
    return DocxPartKind::Xml;
  }
  // An unrecognised part that a package or oleObject relationship points at counts as a package;
  // anything else is opaque.
  if (embedded_by_relationship) return DocxPartKind::Package;
  return DocxPartKind::Opaque;
}

Result<std::string> read_part(ZipReader& archive, std::uint64_t index, std::string_view name) {
  auto data = archive.read(index);
  if (!data) {
    const std::size_t slash = name.rfind('/');
    return fail("Failed to read " + std::string(name.substr(slash == std::string_view::npos ? 0 : slash + 1)) +
                ": " + data.error());
  }
  return data;
}

std::string parse_failure(std::string_view name, const std::string& error) {
  const std::size_t slash = name.rfind('/');
  return "Failed to read " + std::string(name.substr(slash == std::string_view::npos ? 0 : slash + 1)) +
         ": XML parse error: " + error;
}

// Attribute values are read as a reader sees them: references expanded.
std::string attribute(std::string_view attributes, std::string_view name) {
  auto raw = xml_attribute(attributes, name);
  if (!raw) return {};
  // When the references do not expand, the raw value is used instead of failing.
  auto text = xml_unescape(*raw);
  return text ? *text : std::string(*raw);
}

}  // namespace

// Folds only ASCII A-Z; other bytes, UTF-8 sequences included, stay, so names that differ only in
// non-ASCII case remain distinct.
std::string fold_part_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> resolve_part_target(std::string_view source, std::string_view target) {
  // A fragment names a place inside the part.
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // A target that is only a fragment ("#x") names no part.
  if (target.empty()) return std::nullopt;
  // A scheme ("http:", "file:") makes an absolute reference: no part.
  const std::size_t colon = target.find(':');
  if (colon != std::string_view::npos && target.substr(0, colon).find('/') == std::string_view::npos) {
    return std::nullopt;
  }
  std::string path;
  // A leading slash starts from the package root; otherwise the target is resolved from the
  // source's directory ("" for the root).
  if (target.front() == '/') {
    path = std::string(target.substr(1));
  } else {
    const std::size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) path = std::string(source.substr(0, slash + 1));
    path += std::string(target);
  }
  std::vector<std::string> segments;
  std::size_t from = 0;
  // Each segment is percent-decoded on its own, so "%2F" stays inside one segment; empty and "."
  // segments drop, ".." pops one and fails above the root. Example: source "word/document.xml"
  // with "../customXml/item1.xml" gives "customXml/item1.xml".
  while (from <= path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string segment = percent_decoded(std::string_view(path).substr(from, to - from));
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    from = to + 1;
  }
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

Result<DocxPackage> read_docx_package(ZipReader& archive, std::string_view main_part) {
  DocxPackage package;
  const std::uint64_t count = archive.entry_count();
  package.parts.resize(count);
  std::unordered_map<std::string, std::uint64_t> by_name;
  // Every entry gets a slot at its archive index; for names that fold the same, the first entry
  // keeps the lookup.
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive.open_entry(i);
    // An entry that cannot be opened is left to the copy, which reports it.
    if (entry) package.parts[i].name = entry->name;
    package.parts[i].directory = !package.parts[i].name.empty() && package.parts[i].name.back() == '/';
    by_name.try_emplace(fold_part_name(package.parts[i].name), i);
  }
  auto find = [&](std::string_view name) -> std::optional<std::uint64_t> {
    auto it = by_name.find(fold_part_name(name));
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  };

  // Content types: the overrides by part name, the defaults by extension.
  std::unordered_map<std::string, std::string> overrides, defaults;
  // A missing content-types part leaves every content type empty; an unreadable or malformed one
  // fails the whole read.
  if (auto types = find("[Content_Types].xml")) {
    auto xml = read_part(archive, *types, "[Content_Types].xml");
    if (!xml) return fail(xml.error());
    XmlTokenizer tokenizer(*xml);
    for (;;) {
      auto event = tokenizer.next();
      if (!event) return fail(parse_failure("[Content_Types].xml", event.error()));
      if (event->kind == XmlEventKind::End) break;
      if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
      const std::string_view local = xml_local_name(event->name);
      if (local == "Override") {
        // Resolved from the root, so "/word/document.xml" keys as "word/document.xml".
        auto name = resolve_part_target("", attribute(event->attributes, "PartName"));
        if (name) overrides[fold_part_name(*name)] = attribute(event->attributes, "ContentType");
      } else if (local == "Default") {
        defaults[lower(attribute(event->attributes, "Extension"))] = attribute(event->attributes, "ContentType");
      }
    }
  }
  for (DocxPart& part : package.parts) {
    // An override for the exact part beats the default for its extension.
    if (auto it = overrides.find(fold_part_name(part.name)); it != overrides.end()) {
      part.content_type = it->second;
    } else if (auto d = defaults.find(extension_of(part.name)); d != defaults.end()) {
      part.content_type = d->second;
    }
  }

  // The walk, from the package's own relationships.
  std::vector<std::uint8_t> embedded(count, 0), queued(count, 0);
  // "" stands for the package root; the main part is queued as well, so its relationships are read
  // even if no root relationship reaches it.
  std::deque<std::string> sources = {std::string()};
  if (!main_part.empty()) sources.emplace_back(main_part);
  while (!sources.empty()) {
    const std::string source = std::move(sources.front());
    sources.pop_front();
    auto rels = find(relationships_of(source));
    // queued is kept per relationship part, so cycles and parts reached twice have their
    // relationships read once.
    if (!rels || queued[*rels]) continue;
    queued[*rels] = 1;
    package.parts[*rels].relationships = true;
    const std::string rels_name = package.parts[*rels].name;
    auto xml = read_part(archive, *rels, rels_name);
    if (!xml) return fail(xml.error());
    XmlTokenizer tokenizer(*xml);
    for (;;) {
      auto event = tokenizer.next();
      if (!event) return fail(parse_failure(rels_name, event.error()));
      if (event->kind == XmlEventKind::End) break;
      if ((event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) ||
          xml_local_name(event->name) != "Relationship") {
        continue;
      }
      // External targets name no part of the package and are not followed.
      if (attribute(event->attributes, "TargetMode") == "External") continue;
      auto name = resolve_part_target(source, attribute(event->attributes, "Target"));
      if (!name) continue;
      auto target = find(*name);
      if (!target) continue;
      DocxPart& part = package.parts[*target];
      const std::string type = attribute(event->attributes, "Type");
      // Relationship types are matched by suffix only.
      if (type.ends_with("/package") || type.ends_with("/oleObject")) embedded[*target] = 1;
      if (type.ends_with("/customXml")) part.data_store = true;
      // Only a thumbnail named by the root's own relationships is marked.
      if (source.empty() && type.ends_with("/metadata/thumbnail")) part.thumbnail = true;
      if (!part.reached) {
        part.reached = true;
        sources.push_back(part.name);
      }
    }
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    DocxPart& part = package.parts[i];
    const std::string folded = fold_part_name(part.name);
    // A .rels file in any _rels folder is a relationship part even when the walk never reached it,
    // and relationship parts are always XML.
    if (folded.ends_with(".rels") && (folded.starts_with("_rels/") || folded.find("/_rels/") != std::string::npos)) {
      part.relationships = true;
    }
    part.kind = part.relationships ? DocxPartKind::Xml : kind_of(part, embedded[i] != 0);
  }
  return package;
}

}  // namespace tarnel
