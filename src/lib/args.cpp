/*
 * Parses one command's argument text into a JSON value and answers typed reads by key, each
 * refusal wrapped into the full argument error. The view constructor only parses. The owning
 * constructor can also pull the "pages" images out while parsing: it either lifts them from the
 * text and decodes them in place, or uses a parse callback that decodes each image and blanks its
 * text. take_decoded_images gathers those bytes, and any given to take_sent_ahead, into one set by
 * element index, so take_sent_ahead must come first. take_page_images moves the base64 texts aside
 * while the records are read.
 */
#include "lib/args.hpp"

#include "lib/page_image_lift.hpp"
#include "platform/base/base64.hpp"
#include "platform/base/json_read.hpp"

namespace tarnel {

// Builds the shape of every refusal; e.g. key "pages", command "export_clean_flat" and cause
// "missing field `width`" give "invalid args `pages` for command `export_clean_flat`: missing
// field `width`".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += cause;
  return out;
}

ArgReader::ArgReader(std::string_view command, std::string_view args_json, bool bytes_payload)
    : command_(command), bytes_payload_(bytes_payload) {
  // A bytes payload carries no JSON: args_ stays a null value and lookup refuses every key before
  // looking.
  if (bytes_payload_) return;
  // Empty text reads as an object with no keys, so each key is reported missing rather than as a
  // parse error.
  if (args_json.empty()) {
    args_ = nlohmann::json::object();
    return;
  }
  try {
    args_ = nlohmann::json::parse(args_json);
  } catch (const nlohmann::json::exception& e) {
    // The parser's message is kept and becomes the cause for every key read later, in place of a
    // missing-key error.
    parse_error_ = e.what();
    args_ = nlohmann::json::object();
  }
}

ArgReader::ArgReader(std::string_view command, std::string&& args_json, bool bytes_payload, bool decode_images)
    : command_(command), bytes_payload_(bytes_payload) {
  // Without image decoding this is the plain parse; swapping with an empty string then frees the
  // text's buffer, which clear() alone would keep.
  if (bytes_payload_ || args_json.empty() || !decode_images) {
    *this = ArgReader(command, std::string_view(args_json), bytes_payload);
    std::string().swap(args_json);
    return;
  }
  // The images straight from the text; anything the lift will not take, or
  // a fault in what is left, goes the ordinary way below over the original,
  // so the value and every refusal are as that walk gives them.
  if (auto lifted = lift_page_images(args_json)) {
    // A lifted text that parses becomes args_; a failed parse resets args_ and falls through to
    // the callback parse over the untouched original.
    bool read = false;
    try {
      args_ = nlohmann::json::parse(lifted->text);
      read = true;
    } catch (const nlohmann::json::exception&) {
      args_ = nlohmann::json();
    }
    if (read) {
      // The request text is moved, not released: the images are decoded over its buffer, and the
      // spans in lifted_.pages point into it.
      lifted_.text = std::move(args_json);
      lifted_.pages = decode_images_in_place(lifted_.text, lifted->images);
      return;
    }
  }
  using Event = nlohmann::json::parse_event_t;
  // State of the callback's walk: root_key is the last top-level key, element the index within
  // "pages", and inside an element, element_pos counts array items and element_key holds the last
  // key.
  std::string root_key, element_key;
  bool in_pages = false, element_is_array = false;
  long element = -1;
  std::size_t element_pos = 0;
  // Depths follow the parser's callback: root keys and the "pages" array come at 1, its elements
  // at 2, and their members at 3.
  auto callback = [&](int depth, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::key:
        if (depth == 1) root_key = parsed.get<std::string>();
        if (depth == 3 && in_pages) element_key = parsed.get<std::string>();
        break;
      case Event::array_start:
      case Event::object_start:
        // A repeated "pages" key restarts the count and drops earlier decodes, matching the parse
        // that keeps the last value.
        if (depth == 1 && root_key == "pages" && event == Event::array_start) {
          in_pages = true;
          element = -1;
          decoded_.clear();
        } else if (depth == 2 && in_pages) {
          // element starts at -1, so the first container element gets index 0.
          ++element;
          element_is_array = event == Event::array_start;
          element_pos = 0;
          element_key.clear();
        } else if (depth == 3 && in_pages && element_is_array) {
          // A nested container inside an array element uses up a position, so only a string at
          // position 0 counts as the image.
          ++element_pos;
        }
        break;
      case Event::array_end:
        // Closing any top-level array ends the pages walk, so later root members are not looked
        // into.
        if (depth == 1) in_pages = false;
        break;
      case Event::value:
        if (depth == 2 && in_pages) {
          // A scalar element still takes an index, keeping decoded_ aligned with the array.
          ++element;
        } else if (depth == 3 && in_pages) {
          // Keys of nested objects arrive at depth 4 and never change element_key.
          bool image = element_is_array ? element_pos == 0 : element_key == "jpegBase64";
          if (element_is_array) ++element_pos;
          if (image && parsed.is_string()) {
            // decoded_ grows only up to the last element that held a string; elements before it
            // that held none stay empty optionals.
            if (decoded_.size() <= static_cast<std::size_t>(element)) decoded_.resize(static_cast<std::size_t>(element) + 1);
            auto bytes = base64_decode(parsed.get_ref<const std::string&>());
            // A failed decode is stored as that page's error. The parsed value keeps an empty
            // string, so the record reader still finds the string it requires.
            decoded_[static_cast<std::size_t>(element)] = std::move(bytes);
            parsed = std::string();
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    args_ = nlohmann::json::parse(args_json, callback);
  } catch (const nlohmann::json::exception& e) {
    // Nothing decoded is kept after a malformed text, so only bytes sent ahead can reach
    // take_decoded_images.
    parse_error_ = e.what();
    args_ = nlohmann::json::object();
    decoded_.clear();
  }
  std::string().swap(args_json);
}

// Starts from the lifted set, because decoded_ is filled only on the callback path. An element
// with no string keeps a default entry, a failed decode becomes that page's error, and good bytes
// are moved into buffers and spanned. Sent-ahead bytes then overwrite the entry at their index,
// and extend pages if there are more of them.
PredecodedImages ArgReader::take_decoded_images() {
  PredecodedImages out = std::move(lifted_);
  if (!decoded_.empty()) {
    out.pages.resize(decoded_.size());
    out.buffers.reserve(decoded_.size());
    for (std::size_t i = 0; i < decoded_.size(); ++i) {
      auto& image = decoded_[i];
      if (!image) continue;
      if (!*image) {
        out.pages[i] = Result<std::span<const std::uint8_t>>(image->take_error());
        continue;
      }
      out.buffers.push_back(std::move(*image).value());
      out.pages[i] = std::span<const std::uint8_t>(out.buffers.back());
    }
    decoded_.clear();
  }
  if (!sent_ahead_.empty()) {
    if (out.pages.size() < sent_ahead_.size()) out.pages.resize(sent_ahead_.size());
    // Reserved first: the spans point into the strings where they end up.
    out.sent.reserve(sent_ahead_.size());
    for (std::size_t i = 0; i < sent_ahead_.size(); ++i) {
      if (!sent_ahead_[i]) continue;
      out.sent.push_back(std::move(*sent_ahead_[i]));
      const std::string& bytes = out.sent.back();
      out.pages[i] = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    StagedBytes().swap(sent_ahead_);
  }
  return out;
}

Error ArgReader::wrap(std::string_view key, const std::string& cause) const {
  return fail(invalid_args_text(key, command_, cause));
}

// A value that is not an object, such as an array, has no keys, so it reports the missing key
// rather than a type error.
Result<const nlohmann::json*> ArgReader::lookup(std::string_view key) const {
  if (bytes_payload_) {
    return wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  }
  if (parse_error_) return wrap(key, *parse_error_);
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return wrap(key, "command " + command_ + " missing required key " + std::string(key));
}


Result<std::string> ArgReader::text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = json_to_string(**v);
  if (!r) return wrap(key, r.error());
  return std::move(r).value();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  // Unlike lookup, an absent key or a non-object value is no error here; the bytes-payload and
  // parse refusals still are.
  if (bytes_payload_) return lookup(key).take_error();
  if (parse_error_) return wrap(key, *parse_error_);
  if (!args_.is_object()) return std::optional<std::string>{};
  auto it = args_.find(key);
  if (it == args_.end()) return std::optional<std::string>{};
  auto r = json_to_optional_string(*it);
  if (!r) return wrap(key, r.error());
  return std::move(r).value();
}

// The numeric and boolean readers leave range and type checks to the json_to_* converters, whose
// text becomes the cause.
Result<std::int32_t> ArgReader::i32(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = json_to_i32(**v);
  if (!r) return wrap(key, r.error());
  return *r;
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = json_to_u32(**v);
  if (!r) return wrap(key, r.error());
  return *r;
}

Result<std::int64_t> ArgReader::i64(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = json_to_i64(**v);
  if (!r) return wrap(key, r.error());
  return *r;
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = json_to_bool(**v);
  if (!r) return wrap(key, r.error());
  return *r;
}

Result<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  const nlohmann::json& value = **v;
  // The first element that is not a string refuses the whole list, without naming its index.
  if (!value.is_array()) return wrap(key, json_invalid_type(value, "a sequence").message);
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto r = json_to_string(element);
    if (!r) return wrap(key, r.error());
    out.push_back(std::move(r).value());
  }
  return out;
}

Result<std::vector<RedactionRect>> ArgReader::redaction_rects(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v.take_error();
  auto r = redaction_rects_from_json(**v);
  if (!r) return wrap(key, r.error());
  return std::move(r).value();
}

Result<std::vector<PageImageData>> ArgReader::take_page_images(std::string_view key) {
  auto v = lookup(key);
  if (!v) return v.take_error();
  // lookup answers a const pointer into args_, which this non-const method owns; the cast lets the
  // texts be moved out of it.
  auto& value = const_cast<nlohmann::json&>(**v);
  // Move each image's base64 text aside, read the records over the
  // small remainder, then hand the texts to the records.
  std::vector<std::string> texts;
  if (value.is_array()) {
    texts.resize(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto& element = value[i];
      nlohmann::json* slot = nullptr;
      if (element.is_object()) {
        auto it = element.find("jpegBase64");
        if (it != element.end()) slot = &*it;
      } else if (element.is_array() && !element.empty()) {
        slot = &element[0];
      }
      // A slot that is not a string is left untouched, so the record reader refuses it as usual;
      // texts[i] stays empty.
      if (slot != nullptr && slot->is_string()) {
        texts[i] = std::move(slot->get_ref<std::string&>());
        *slot = std::string();
      }
    }
  }
  // The reader now copies only empty strings. On a refusal the moved texts are dropped and the
  // parsed value keeps empty strings, so a later call reads them empty.
  auto r = page_images_from_json(value);
  if (!r) return wrap(key, r.error());
  auto images = std::move(r).value();
  // Records match elements one to one, so each gets back its own text by index.
  for (std::size_t i = 0; i < images.size() && i < texts.size(); ++i) images[i].jpegBase64 = std::move(texts[i]);
  return images;
}

}  // namespace tarnel
