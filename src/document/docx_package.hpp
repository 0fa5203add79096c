// What each entry of an Office package is, from its content types and its
// relationships.
//
// A part's name says nothing of what it holds: the relationship that
// reaches it does. The walk starts at the package's relationships
// ("_rels/.rels") and follows, from each part reached, that part's own
// relationship part ("word/_rels/document.xml.rels" for
// "word/document.xml"). Internal targets are resolved against the folder of
// their source part ("..", a leading "/" and percent-escapes as the package
// rules say) and part names are compared ignoring ASCII case. The content
// type of a part is its Override in "[Content_Types].xml", else the Default
// of its extension, both matched ignoring case.
//
// Every entry gets a kind:
//   Xml        markup (an XML content type, or a ".xml"/".rels" name);
//   Package    an embedded Office package (".docx", ".xlsx", ".pptx" and
//              their macro forms, or a ZIP reached as an embedded package);
//   Html       an HTML body (an altChunk, or any ".htm"/".html" part);
//   PlainText  a plain text chunk;
//   Opaque     anything else: images, fonts, OLE objects, RTF.
// The walk reads only "[Content_Types].xml" and the relationship parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {

enum class DocxPartKind : std::uint8_t { Xml, Package, Html, PlainText, Opaque };

struct DocxPart {
  std::string name;          // the entry's name as stored
  std::string content_type;  // empty when the package gives none
  DocxPartKind kind = DocxPartKind::Opaque;
  bool reached = false;        // the target of some relationship
  bool relationships = false;  // a relationship part the walk read
  bool data_store = false;     // a custom XML item (what bound controls show)
  bool thumbnail = false;      // the package's preview picture (its first page)
  bool directory = false;      // an entry that holds no data ("word/")
};

struct DocxPackage {
  std::vector<DocxPart> parts;  // by entry index
};

// The package model of the archive; the walk also starts at `main_part`
// when it is given, for a package that lacks its own relationships. Every
// ".rels" entry of a "_rels/" folder is a relationship part, reached or
// not. Failure: an unreadable entry among
// those the walk reads, with "Failed to read {file}: " before the reader's
// text, or malformed XML in one of them ("... XML parse error: ...").
Result<DocxPackage> read_docx_package(ZipReader& archive, std::string_view main_part = {});

// The part name a relationship's target stands for, from the source part
// `source` (empty for the package itself): resolved, percent-decoded, with
// no leading "/". Nothing for a target that leaves the package ("../" past
// its root) or is not a relative reference.
std::optional<std::string> resolve_part_target(std::string_view source, std::string_view target);

// The name folded for comparison: A-Z as a-z.
std::string fold_part_name(std::string_view name);

}  // namespace tarnel
