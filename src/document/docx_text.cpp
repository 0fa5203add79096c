#include "document/docx_text.hpp"

namespace tarnel {
namespace {

// The stream whose element has this local name, if any.
int stream_of(std::string_view local) {
  if (local == "t") return static_cast<int>(DocxStream::Shown);
  if (local == "delText") return static_cast<int>(DocxStream::Deleted);
  if (local == "instrText") return static_cast<int>(DocxStream::Field);
  if (local == "delInstrText") return static_cast<int>(DocxStream::DeletedField);
  return -1;
}

bool is_tab_stops(std::string_view local) { return local == "tabs" || local == "tabLst"; }

}  // namespace

DocxTextWalker::DocxTextWalker(std::string_view xml) : xml_(xml), tokenizer_(xml, XmlOptions{.trim_text = false}) {}

Result<DocxTextEvent> DocxTextWalker::next() {
  for (;;) {
    auto event = tokenizer_.next();
    if (!event) return event.take_error();
    switch (event->kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        const std::string_view local = xml_local_name(event->name);
        const bool start = event->kind == XmlEventKind::StartTag;
        if (int s = stream_of(local); s >= 0) {
          // An empty element holds no text and changes nothing.
          if (start) {
            open_[s] = true;
            preserve_[s] = xml_attribute(event->attributes, "xml:space") == "preserve";
          }
          break;
        }
        if (start && is_tab_stops(local)) ++tab_stops_;
        if ((local == "tab" && tab_stops_ == 0) || local == "br" || local == "cr") {
          // An empty-element tag ends with "/>" right after its attributes.
          const std::size_t end =
              start ? 0 : static_cast<std::size_t>(event->attributes.data() - xml_.data()) + event->attributes.size() + 2;
          return DocxTextEvent{DocxTextKind::Char, DocxStream::Shown, {}, local == "tab" ? '\t' : '\n',
                               event->offset, end};
        }
        break;
      }
      case XmlEventKind::EndTag: {
        const std::string_view local = xml_local_name(event->name);
        if (int s = stream_of(local); s >= 0) {
          open_[s] = false;
        } else if (local == "p") {
          return DocxTextEvent{DocxTextKind::Char, DocxStream::Shown, {}, '\n', event->offset, 0};
        } else if (is_tab_stops(local) && tab_stops_ > 0) {
          --tab_stops_;
        }
        break;
      }
      case XmlEventKind::Text: {
        int s = -1;
        for (int k = 0; k < static_cast<int>(kDocxStreams) && s < 0; ++k) {
          if (open_[k]) s = k;
        }
        std::string_view text = event->text;
        std::size_t offset = event->offset;
        if (s < 0) return DocxTextEvent{DocxTextKind::Loose, DocxStream::Shown, text, 0, offset, 0};
        if (!preserve_[s]) {
          std::size_t a = 0, b = text.size();
          while (a < b && is_xml_space(text[a])) ++a;
          while (b > a && is_xml_space(text[b - 1])) --b;
          if (a == b) break;
          text = text.substr(a, b - a);
          offset += a;
        }
        return DocxTextEvent{DocxTextKind::Piece, static_cast<DocxStream>(s), text, 0, offset, 0};
      }
      case XmlEventKind::CData:
        return DocxTextEvent{DocxTextKind::CData, DocxStream::Shown, event->text, 0, event->offset, 0};
      case XmlEventKind::End:
        return DocxTextEvent{DocxTextKind::End, DocxStream::Shown, {}, 0, event->offset, 0};
      default:
        break;
    }
  }
}

}  // namespace tarnel
