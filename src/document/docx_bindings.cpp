/*
 * Finds the content controls of two WordprocessingML parts with the XML tokenizer, pairs them by
 * position, and cuts the dataBinding elements out of the redacted part for each bound control
 * whose sdtContent bytes changed. controls_of keeps a stack of open elements, each tagged with its
 * role and the index of the control it lies in. This way sdtPr, dataBinding and sdtContent count
 * only as direct children in the right place. The offsets always point into the text that was
 * parsed.
 */
#include "document/docx_bindings.hpp"

#include <algorithm>
#include <vector>

#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {
namespace {

// Byte offsets into the part: the content lies between the end of the sdtContent start tag and the
// start of its end tag.
struct Control {
  std::size_t content_start = 0, content_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> bindings;  // byte ranges of `dataBinding` elements
};

// Where a tag that starts at `at` ends (past its ">").
std::size_t tag_end(std::string_view xml, std::size_t at) {
  // A tag without '>' runs to the end of the text.
  const std::size_t close = xml.find('>', at);
  return close == std::string_view::npos ? xml.size() : close + 1;
}

// Every content control of the part, in the order of their start tags.
Result<std::vector<Control>> controls_of(std::string_view xml) {
  enum class Frame : std::uint8_t { Control, Properties, Binding, Other };
  std::vector<Control> controls;
  std::vector<std::pair<Frame, std::size_t>> open;  // with the control it belongs to
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) return controls;
    const std::string_view local = xml_local_name(event->name);
    const bool start = event->kind == XmlEventKind::StartTag, empty = event->kind == XmlEventKind::EmptyTag;
    if (start || empty) {
      // owner is read only below a Control or Properties frame, so the 0 used at the top level is
      // never used as an index.
      const Frame parent = open.empty() ? Frame::Other : open.back().first;
      const std::size_t owner = open.empty() ? 0 : open.back().second;
      Frame frame = Frame::Other;
      // Elements other than sdt take the enclosing control's index, so frames nested deeper still
      // know their control.
      std::size_t control = owner;
      if (local == "sdt") {
        control = controls.size();
        controls.emplace_back();
        frame = Frame::Control;
      } else if (local == "sdtPr" && parent == Frame::Control) {
        frame = Frame::Properties;
      } else if (local == "dataBinding" && parent == Frame::Properties) {
        if (empty) {
          controls[owner].bindings.emplace_back(event->offset, tag_end(xml, event->offset));
        } else {
          // The end of a dataBinding with content is filled in when its end tag arrives; until
          // then it is 0.
          controls[owner].bindings.emplace_back(event->offset, 0);
          frame = Frame::Binding;
        }
      } else if (local == "sdtContent" && parent == Frame::Control) {
        controls[owner].content_start = tag_end(xml, event->offset);
        controls[owner].content_end = controls[owner].content_start;
      }
      // Empty tags push no frame, since no end tag will pop them.
      if (start) open.emplace_back(frame, control);
    } else if (event->kind == XmlEventKind::EndTag && !open.empty()) {
      const auto [frame, control] = open.back();
      open.pop_back();
      if (frame == Frame::Binding) controls[control].bindings.back().second = tag_end(xml, event->offset);
      const Frame parent = open.empty() ? Frame::Other : open.back().first;
      // The content ends where the sdtContent end tag starts; the control is the one on the frame
      // now on top.
      if (local == "sdtContent" && parent == Frame::Control) controls[open.back().second].content_end = event->offset;
    }
  }
}

}  // namespace

Result<std::optional<std::string>> drop_changed_bindings(std::string_view source, std::string_view redacted) {
  // If the word does not occur anywhere in the redacted part, it has no binding, so neither part
  // is parsed.
  if (redacted.find("dataBinding") == std::string_view::npos) return std::optional<std::string>();
  auto before = controls_of(source);
  if (!before) return before.take_error();
  auto after = controls_of(redacted);
  if (!after) return after.take_error();
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  // Controls are paired by index, which relies on the export keeping the same elements in the same
  // order; controls beyond the shorter list are not compared.
  for (std::size_t k = 0; k < after->size() && k < before->size(); ++k) {
    const Control& a = (*after)[k];
    const Control& b = (*before)[k];
    // Unbound controls are never cut, whatever their content.
    if (a.bindings.empty()) continue;
    const std::string_view was = source.substr(b.content_start, b.content_end - b.content_start);
    const std::string_view now = redacted.substr(a.content_start, a.content_end - a.content_start);
    if (was != now) cuts.insert(cuts.end(), a.bindings.begin(), a.bindings.end());
  }
  if (cuts.empty()) return std::optional<std::string>();
  // Sorted by start. A range that starts before the end of the last cut is skipped: with cuts
  // [10,20) and [15,18), the second is passed over.
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(redacted.size());
  std::size_t copied = 0;
  for (const auto& [from, to] : cuts) {
    if (from < copied) continue;
    out.append(redacted.substr(copied, from - copied));
    copied = to;
  }
  out.append(redacted.substr(copied));
  return std::optional<std::string>(std::move(out));
}

}  // namespace tarnel
