/*
 * Turns the tokenizer's events into the walker's text events. next() reads tokens until one yields
 * something to report, and along the way it tracks element depth, namespace bindings, open
 * tab-stop, moveFrom and AlternateContent elements, and which stream each open text element feeds.
 * Start tags set that state before their content arrives, and end tags at the same depth undo it.
 * Character data goes to the first open text element in stream order and is trimmed unless that
 * element keeps its blanks. Elements that stand for characters go through make_char, which also
 * records whether each stream is at a line start.
 */
#include "document/docx_text.hpp"

namespace tarnel {
namespace {

// The stream whose element has this local name, if any.
int stream_of(std::string_view local) {
  // The value doubles as an index into the per-kind arrays open_ and opened_as_; -1 marks any
  // other element.
  if (local == "t") return static_cast<int>(DocxStream::Shown);
  if (local == "delText") return static_cast<int>(DocxStream::Deleted);
  if (local == "instrText") return static_cast<int>(DocxStream::Field);
  if (local == "delInstrText") return static_cast<int>(DocxStream::DeletedField);
  return -1;
}

bool is_tab_stops(std::string_view local) { return local == "tabs" || local == "tabLst"; }

// The character an empty element stands for in the text, or 0.
char char_of(std::string_view local, bool in_tab_stops) {
  // A tab under tab stops defines a stop rather than text, so it maps to 0 and produces nothing.
  if (local == "tab") return in_tab_stops ? 0 : '\t';
  if (local == "ptab") return '\t';
  if (local == "br" || local == "cr") return '\n';
  if (local == "noBreakHyphen") return '-';
  return 0;
}

// Whether every prefix a `Choice` requires is one this reader understands.
bool requires_known(std::string_view attributes) {
  // A Choice with no Requires attribute, or one whose value holds only blanks, is never read
  // because `any` stays false. For example, Requires="wps w16se" passes (wps is listed and w16se
  // starts with w16), while Requires="wps xyz" fails at xyz.
  const auto value = xml_attribute(attributes, "Requires");
  if (!value) return false;
  std::string_view rest = *value;
  bool any = false;
  while (!rest.empty()) {
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_xml_space(rest[n])) ++n;
    if (n == 0) break;
    const std::string_view prefix = rest.substr(0, n);
    rest.remove_prefix(n);
    bool known = prefix.starts_with("w16");
    for (std::string_view k : kKnownPrefixes) known = known || prefix == k;
    if (!known) return false;
    any = true;
  }
  return any;
}

}  // namespace

// Records each declaration as a Binding at depth_, which next() has already raised to this
// element's depth, so the EndTag case drops them when the element closes. A default declaration
// (xmlns=...) binds the empty prefix.
void DocxTextWalker::declare(std::string_view attributes) {
  for (std::size_t at = attributes.find("xmlns"); at != std::string_view::npos; at = attributes.find("xmlns", at + 5)) {
    // The word must start the attribute list or follow a blank, so a match inside another
    // attribute's name is skipped.
    if (at > 0 && !is_xml_space(attributes[at - 1])) continue;
    std::size_t i = at + 5;
    std::string_view prefix;
    if (i < attributes.size() && attributes[i] == ':') {
      const std::size_t start = ++i;
      while (i < attributes.size() && attributes[i] != '=' && !is_xml_space(attributes[i])) ++i;
      prefix = attributes.substr(start, i - start);
    }
    while (i < attributes.size() && is_xml_space(attributes[i])) ++i;
    // Text such as xmlnsX, or a declaration with no '=', is skipped, and the search resumes after
    // this match.
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && is_xml_space(attributes[i])) ++i;
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) continue;
    // The value ends at the next copy of its own quote, so the other quote may appear inside it;
    // an unclosed value is ignored.
    const std::size_t close = attributes.find(attributes[i], i + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view uri = attributes.substr(i + 1, close - i - 1);
    bindings_.push_back(Binding{prefix, depth_, uri == kDrawingMain || uri == kDrawingStrict});
  }
}

// The innermost binding wins, so a prefix redeclared on a nested element shadows the outer one; an
// undeclared prefix counts as not DrawingML.
bool DocxTextWalker::drawing_text(std::string_view name) const {
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) return it->drawing;
  }
  return false;
}

DocxTextWalker::DocxTextWalker(std::string_view xml) : xml_(xml), tokenizer_(xml, XmlOptions{.trim_text = false}) {}

DocxStream DocxTextWalker::char_stream() const {
  // moveFrom takes precedence: a character inside both a moved-away range and an unread branch
  // goes to the deleted text.
  if (moving_ > 0) return DocxStream::Deleted;
  return hidden_depth_ != 0 ? DocxStream::Alternate : DocxStream::Shown;
}

DocxTextEvent DocxTextWalker::make_char(char ch, std::size_t offset, std::size_t end) {
  DocxTextEvent e;
  e.kind = DocxTextKind::Char;
  e.stream = char_stream();
  e.ch = ch;
  e.offset = offset;
  e.end = end;
  // Any character but '\n' leaves the stream mid-line, and at_line_start() reads this before
  // adding a box's line breaks.
  line_start_[static_cast<int>(e.stream)] = ch == '\n';
  return e;
}

Result<DocxTextEvent> DocxTextWalker::next() {
  for (;;) {
    // Tokenizer errors pass through unchanged. Every case below either returns one event or breaks
    // to read the next token.
    auto event = tokenizer_.next();
    if (!event) return event.take_error();
    switch (event->kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        const std::string_view local = xml_local_name(event->name);
        const bool start = event->kind == XmlEventKind::StartTag;
        // Only start tags deepen the tree; an empty-element tag opens and closes at once, so
        // depth_ and everything keyed by depth stay as they were.
        if (start) ++depth_;
        // An empty element's declarations end with it: only a start tag's
        // are kept (an empty `t` holds no text).
        if (start && event->attributes.find("xmlns") != std::string_view::npos) declare(event->attributes);
        if (int s = stream_of(local); s >= 0) {
          // An empty element holds no text and changes nothing.
          if (!start) break;
          DocxStream feeds = static_cast<DocxStream>(s);
          // Only t follows char_stream(): inside moveFrom it feeds the deleted text, and inside an
          // unread branch it feeds the alternate text. delText, instrText and delInstrText keep
          // their own stream.
          if (feeds == DocxStream::Shown) feeds = char_stream();
          // Remembered per kind so the matching end tag closes the slot this element took, which
          // for t depends on the state at its start.
          opened_as_[s] = feeds;
          Element& e = open_[static_cast<int>(feeds)];
          e.open = true;
          // Serials start at 1 and grow with each stream start tag, so all pieces of one element
          // share a serial and 0 never names an element.
          e.serial = ++elements_;
          const auto space = xml_attribute(event->attributes, "xml:space");
          // The DrawingML test uses the binding of the element's own prefix, and applies only to
          // t; any other xml:space value does not preserve.
          e.preserve = space == "preserve" || (s == static_cast<int>(DocxStream::Shown) && drawing_text(event->name));
          e.has_space = space.has_value();
          if (space) {
            // The tokenizer's views point into xml_, so pointer differences give byte offsets into
            // the part.
            e.space_start = static_cast<std::size_t>(space->data() - xml_.data());
            e.space_end = e.space_start + space->size();
          } else {
            e.space_start = e.space_end = static_cast<std::size_t>(event->name.data() - xml_.data()) + event->name.size();
          }
          break;
        }
        if (!start) {
          if (const char ch = char_of(local, tab_stops_ > 0); ch != 0) {
            // An empty-element tag ends with "/>" right after its attributes.
            const std::size_t end =
                static_cast<std::size_t>(event->attributes.data() - xml_.data()) + event->attributes.size() + 2;
            // end covers the whole tag, so a caller can replace it. For example, a tag whose
            // attributes end before byte 108 ends at 110.
            return make_char(ch, event->offset, end);
          }
          break;
        }
        if (is_tab_stops(local)) {
          ++tab_stops_;
        } else if (local == "moveFrom") {
          ++moving_;
        } else if (local == "AlternateContent") {
          choices_.push_back(Choices{depth_, false});
        } else if ((local == "Choice" || local == "Fallback") && !choices_.empty() &&
                   choices_.back().depth + 1 == depth_) {
          Choices& c = choices_.back();
          // Inside a branch that is already hidden, nested branches change nothing, because
          // hidden_depth_ keeps the outer depth until that branch closes.
          if (hidden_depth_ == 0) {
            // Only the first acceptable branch is read: a Fallback is taken only when no Choice
            // before it was, and every later branch hides.
            if (!c.taken && (local == "Fallback" || requires_known(event->attributes))) {
              c.taken = true;
            } else {
              // Holds this branch's own depth, so the EndTag case clears it at exactly this
              // branch's end tag.
              hidden_depth_ = depth_;
            }
          }
        } else if (local == "txbxContent") {
          // The break before a box has end 0 because the box is not a single tag that can be
          // replaced.
          if (!at_line_start()) return make_char('\n', event->offset, 0);
        } else if (const char ch = char_of(local, tab_stops_ > 0); ch != 0) {
          // A character element written with an end tag, such as a br with its own closing tag,
          // reports end 0 because its start tag alone cannot be removed.
          return make_char(ch, event->offset, 0);
        }
        break;
      }
      case XmlEventKind::EndTag: {
        const std::string_view local = xml_local_name(event->name);
        // The closing element's own depth, taken before it is lowered; bindings, the hidden branch
        // and AlternateContent entries are matched against it.
        const std::size_t depth = depth_;
        if (depth_ > 0) --depth_;
        while (!bindings_.empty() && bindings_.back().depth == depth) bindings_.pop_back();
        if (int s = stream_of(local); s >= 0) {
          // Closes the slot recorded at the start tag, not the stream that the current state would
          // pick.
          open_[static_cast<int>(opened_as_[s])].open = false;
          break;
        }
        if (depth == hidden_depth_) {
          // The branch not read ends: its text ends a line, as a box does.
          hidden_depth_ = 0;
          if (!line_start_[static_cast<int>(DocxStream::Alternate)]) {
            // Built by hand because hidden_depth_ is already 0, so make_char would send the break
            // to the shown or deleted text instead of the alternate text.
            DocxTextEvent e;
            e.kind = DocxTextKind::Char;
            e.stream = DocxStream::Alternate;
            e.ch = '\n';
            e.offset = event->offset;
            line_start_[static_cast<int>(DocxStream::Alternate)] = true;
            return e;
          }
          break;
        }
        // Every paragraph end gives a break, even at a line start, so empty paragraphs still count
        // as lines.
        if (local == "p") return make_char('\n', event->offset, 0);
        if (is_tab_stops(local) && tab_stops_ > 0) {
          --tab_stops_;
        } else if (local == "moveFrom" && moving_ > 0) {
          --moving_;
        } else if (local == "AlternateContent" && !choices_.empty() && choices_.back().depth == depth) {
          choices_.pop_back();
        } else if (local == "txbxContent") {
          if (!at_line_start()) return make_char('\n', event->offset, 0);
        }
        break;
      }
      case XmlEventKind::Text: {
        int s = -1;
        // Streams are tried in enum order, so when several text elements are open, the shown text
        // takes the data before the deleted, field and alternate streams.
        for (int k = 0; k < static_cast<int>(kDocxStreams) && s < 0; ++k) {
          if (open_[k].open) s = k;
        }
        std::string_view text = event->text;
        std::size_t offset = event->offset;
        // Data outside any stream element is reported raw; Shown here is only the field's default.
        if (s < 0) return DocxTextEvent{DocxTextKind::Loose, DocxStream::Shown, text, 0, offset, 0};
        const Element& element = open_[s];
        DocxTextEvent e;
        e.kind = DocxTextKind::Piece;
        e.stream = static_cast<DocxStream>(s);
        e.raw_offset = offset;
        e.raw_end = offset + text.size();
        e.element = element.serial;
        e.preserve = element.preserve;
        e.has_space = element.has_space;
        e.space_start = element.space_start;
        e.space_end = element.space_end;
        // Blanks at both edges are dropped and offset moves past the leading ones. For example, "
        // ab " at 40 gives "ab" at 42, while raw_offset..raw_end still spans 40..45.
        if (!element.preserve) {
          std::size_t a = 0, b = text.size();
          while (a < b && is_xml_space(text[a])) ++a;
          while (b > a && is_xml_space(text[b - 1])) --b;
          text = text.substr(a, b - a);
          offset += a;
        }
        e.text = text;
        e.offset = offset;
        // A piece of blanks only leaves the line state as it was.
        if (!text.empty()) line_start_[s] = false;
        return e;
      }
      case XmlEventKind::CData:
        return DocxTextEvent{DocxTextKind::CData, DocxStream::Shown, event->text, 0, event->offset, 0};
      case XmlEventKind::End:
        return DocxTextEvent{DocxTextKind::End, DocxStream::Shown, {}, 0, event->offset, 0};
      // Any other token kind carries no text for the walker and is skipped.
      default:
        break;
    }
  }
}

}  // namespace tarnel
