#include "lib/page_image_lift.hpp"

#include <array>

#include "platform/base/base64.hpp"

namespace tarnel {
namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Bytes that stand for themselves in a JSON string: printable ASCII but the
// quote and the backslash. A string of these alone reads as its raw bytes.
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}
constexpr std::array<bool, 256> PLAIN = make_plain();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What a container is to the walk.
enum class Role : std::uint8_t { other, root, pages, element_object, element_array };

struct Frame {
  Role role = Role::other;
  bool object = false;
  bool expect_key = false;   // objects: the next string is a key
  bool key_matches = false;  // root: the key is "pages"; element object: "jpegBase64"
  std::size_t index = 0;     // arrays: the item being read
  std::size_t element = 0;   // elements: their index in "pages"
};

struct Target {
  std::size_t begin, end;  // the string's contents, between its quotes
  std::size_t element;
  std::size_t round;  // which "pages" array
};

struct StringEnd {
  std::size_t close;  // the closing quote, NONE when the text ends first
  bool plain;
};

StringEnd scan_string(std::string_view text, std::size_t open) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = open + 1;
  bool plain = true;
  for (;;) {
    while (i < n && PLAIN[p[i]]) ++i;
    if (i >= n) return {NONE, false};
    if (p[i] == '"') return {i, plain};
    plain = false;
    i += p[i] == '\\' ? 2 : 1;
  }
}

}  // namespace

std::optional<LiftedPageImages> lift_page_images(std::string_view json) {
  const std::size_t n = json.size();
  std::size_t i = 0;
  while (i < n && is_space(json[i])) ++i;
  if (i >= n || json[i] != '{') return std::nullopt;

  std::vector<Frame> stack;
  std::vector<Target> targets;
  std::size_t rounds = 0;
  bool closed = false;
  for (; i < n && !closed; ++i) {
    const char c = json[i];
    switch (c) {
      case '{':
      case '[': {
        Frame frame;
        frame.object = c == '{';
        frame.expect_key = frame.object;
        if (stack.empty()) {
          frame.role = Role::root;
        } else {
          const Frame& parent = stack.back();
          if (parent.role == Role::root && parent.key_matches && !frame.object) {
            frame.role = Role::pages;
            ++rounds;
          } else if (parent.role == Role::pages) {
            frame.role = frame.object ? Role::element_object : Role::element_array;
            frame.element = parent.index;
          }
        }
        stack.push_back(frame);
        break;
      }
      case '}':
      case ']':
        if (stack.back().object != (c == '}')) return std::nullopt;
        stack.pop_back();
        closed = stack.empty();
        break;
      case ',':
        if (stack.back().object) {
          stack.back().expect_key = true;
        } else {
          ++stack.back().index;
        }
        break;
      case ':':
        stack.back().expect_key = false;
        break;
      case '"': {
        const StringEnd end = scan_string(json, i);
        if (end.close == NONE) return std::nullopt;
        Frame& frame = stack.back();
        const std::string_view content = json.substr(i + 1, end.close - i - 1);
        if (frame.object && frame.expect_key) {
          if (frame.role == Role::root || frame.role == Role::element_object) {
            if (!end.plain) return std::nullopt;
            frame.key_matches = content == (frame.role == Role::root ? "pages" : "jpegBase64");
          }
        } else if ((frame.role == Role::element_object && frame.key_matches) ||
                   (frame.role == Role::element_array && frame.index == 0)) {
          if (!end.plain) return std::nullopt;
          targets.push_back(Target{i + 1, end.close, frame.element, rounds});
        }
        i = end.close;
        break;
      }
      default:
        break;  // white space, numbers, literals: the reader checks them
    }
  }
  if (!closed) return std::nullopt;
  for (; i < n; ++i) {
    if (!is_space(json[i])) return std::nullopt;
  }

  LiftedPageImages out;
  std::size_t lifted = 0;
  for (const Target& t : targets) lifted += t.end - t.begin;
  out.text.reserve(n - lifted);
  std::size_t from = 0;
  for (const Target& t : targets) {
    out.text.append(json, from, t.begin - from);
    from = t.end;
  }
  out.text.append(json, from, NONE);
  // Only the last array's images count, and of an element's repeated keys
  // the last one: walking backwards, the first one met wins.
  for (auto t = targets.rbegin(); t != targets.rend(); ++t) {
    if (t->round != rounds) continue;
    if (out.images.size() <= t->element) out.images.resize(t->element + 1);
    auto& slot = out.images[t->element];
    if (!slot) slot = ImageText{t->begin, t->end - t->begin};
  }
  return out;
}

DecodedImageSpans decode_images_in_place(std::string& json, const std::vector<std::optional<ImageText>>& images) {
  DecodedImageSpans out(images.size());
  auto* bytes = reinterpret_cast<std::uint8_t*>(json.data());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!images[i]) continue;
    const ImageText& at = *images[i];
    auto n = base64_decode_into(std::string_view(json).substr(at.offset, at.size), bytes + at.offset);
    if (!n) {
      out[i] = Result<std::span<const std::uint8_t>>(n.take_error());
    } else {
      out[i] = *n == 0 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(bytes + at.offset, *n);
    }
  }
  return out;
}

}  // namespace tarnel
