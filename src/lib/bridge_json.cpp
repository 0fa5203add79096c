/*
 * Reads RedactionRect and PageImageData records from JSON through one table-driven reader, and
 * writes LlmStatus as compact JSON. Each record type has a static table of fields, each pairing a
 * key with a reader that converts the value with a json_to_* function and stores it. A second
 * array lists the table's indices sorted by key name. read_record walks the table in object or
 * array form, list_from applies a record reader to each array element, and read_arg adds the
 * argument lookup and the error prefix.
 */
#include "lib/bridge_json.hpp"

#include <array>
#include <string_view>

#include "platform/base/json_read.hpp"
#include "platform/base/json_write.hpp"

namespace tarnel {
namespace {

// One field of a record: its key, whether it must be there, and how its
// value is stored.
template <class Json, class Record>
struct Field {
  std::string_view key;
  bool required;
  // On success the value is stored in its member of out; a refusal leaves that member as it was
  // and ends the whole record read.
  Status (*read)(const Json& value, Record& out);
};

template <class Json, class Record, std::size_t N>
Result<Record> read_record(const Json& value, std::string_view struct_name,
                           const std::array<Field<Json, Record>, N>& declared,
                           const std::array<std::size_t, N>& key_order) {
  // Default-constructed, so optional fields absent from an object keep their default values.
  Record out;
  if (value.is_object()) {
    // Records which declared fields were found, so missing required ones are named only after
    // every present value has read cleanly.
    bool present[N] = {};
    // With two bad values, the one whose key sorts first is reported, whatever their order in the
    // text.
    for (std::size_t i : key_order) {
      const auto it = value.find(std::string(declared[i].key));
      if (it == value.end()) continue;
      present[i] = true;
      if (auto st = declared[i].read(*it, out); !st) return st.take_error();
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (declared[i].required && !present[i]) {
        return fail("missing field `" + std::string(declared[i].key) + "`");
      }
    }
    return out;
  }
  // Array form reads every declared field by position, the optional ones included: a RedactionRect
  // array needs all seven elements, with null where replacement or category has no value.
  if (value.is_array()) {
    const std::size_t len = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      // Elements are read before the length is judged, so an early bad value wins; five good
      // elements fail at i == 5 with "invalid length 5, expected struct RedactionRect with 7
      // elements".
      if (i >= len) {
        return fail("invalid length " + std::to_string(len) + ", expected struct " + std::string(struct_name) +
                    " with " + std::to_string(N) + " elements");
      }
      if (auto st = declared[i].read(value[i], out); !st) return st.take_error();
    }
    // A longer array is refused only after all N fields have read, e.g. eight rect elements give
    // "invalid length 8, expected fewer elements in array".
    if (len > N) return fail("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    return out;
  }
  // Null, numbers, strings and booleans get the reader's invalid-type text, naming the struct.
  return json_invalid_type(value, "struct " + std::string(struct_name));
}

template <class T>
Status store(Result<T> r, T& slot) {
  if (!r) return r.take_error();
  slot = std::move(*r);
  return {};
}

template <class Json>
const std::array<Field<Json, RedactionRect>, 7>& rect_fields() {
  // Built once per Json type as a function-local static; the captureless lambdas convert to the
  // plain function pointers Field holds. The key-order array lists positions in this table, so
  // adding a field means inserting its index where its key sorts byte-wise.
  static const std::array<Field<Json, RedactionRect>, 7> fields = {{
      {"page", true, [](const Json& v, RedactionRect& r) { return store(json_to_u32(v), r.page); }},
      {"x", true, [](const Json& v, RedactionRect& r) { return store(json_to_f64(v), r.x); }},
      {"y", true, [](const Json& v, RedactionRect& r) { return store(json_to_f64(v), r.y); }},
      {"width", true, [](const Json& v, RedactionRect& r) { return store(json_to_f64(v), r.width); }},
      {"height", true, [](const Json& v, RedactionRect& r) { return store(json_to_f64(v), r.height); }},
      {"replacement", false,
       [](const Json& v, RedactionRect& r) { return store(json_to_optional_string(v), r.replacement); }},
      {"category", false,
       [](const Json& v, RedactionRect& r) { return store(json_to_optional_string(v), r.category); }},
  }};
  return fields;
}
// category, height, page, replacement, width, x, y
constexpr std::array<std::size_t, 7> RECT_KEY_ORDER = {6, 4, 0, 5, 3, 1, 2};

template <class Json>
const std::array<Field<Json, PageImageData>, 5>& image_fields() {
  // Byte order puts uppercase first: pageHeight sorts before pageWidth because 'H' precedes 'W',
  // so IMAGE_KEY_ORDER lists 4 before 3.
  static const std::array<Field<Json, PageImageData>, 5> fields = {{
      {"jpegBase64", true, [](const Json& v, PageImageData& r) { return store(json_to_string(v), r.jpegBase64); }},
      {"width", true, [](const Json& v, PageImageData& r) { return store(json_to_u32(v), r.width); }},
      {"height", true, [](const Json& v, PageImageData& r) { return store(json_to_u32(v), r.height); }},
      {"pageWidth", true, [](const Json& v, PageImageData& r) { return store(json_to_f64(v), r.pageWidth); }},
      {"pageHeight", true, [](const Json& v, PageImageData& r) { return store(json_to_f64(v), r.pageHeight); }},
  }};
  return fields;
}
// height, jpegBase64, pageHeight, pageWidth, width
constexpr std::array<std::size_t, 5> IMAGE_KEY_ORDER = {2, 0, 4, 3, 1};

template <class Json>
Result<RedactionRect> rect_from(const Json& value) {
  return read_record(value, "RedactionRect", rect_fields<Json>(), RECT_KEY_ORDER);
}

template <class Json>
Result<PageImageData> image_from(const Json& value) {
  return read_record(value, "PageImageData", image_fields<Json>(), IMAGE_KEY_ORDER);
}

template <class Record, class Json>
Result<std::vector<Record>> list_from(const Json& value, Result<Record> (*one)(const Json&)) {
  // Non-array input is refused before any record is read; an element's refusal is returned as it
  // stands, without its index.
  if (!value.is_array()) return json_invalid_type(value, "a sequence");
  std::vector<Record> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto r = one(element);
    if (!r) return r.take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <class Record, class Json>
Result<std::vector<Record>> read_arg(const Json& args, std::string_view key, std::string_view command,
                                     Result<Record> (*one)(const Json&)) {
  // Same shape as ArgReader's invalid_args_text, so errors from both paths read alike.
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  // An args value that is not an object, or one without the key, reports the key as missing in
  // ArgReader's wording.
  if (!args.is_object() || it == args.end()) {
    return fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto r = list_from<Record>(*it, one);
  if (!r) return fail(prefix + r.error());
  return r;
}

}  // namespace

// Plain nlohmann::json instantiations of the templated readers, for callers outside this file.
Result<RedactionRect> redaction_rect_from_json(const nlohmann::json& value) { return rect_from(value); }
Result<PageImageData> page_image_from_json(const nlohmann::json& value) { return image_from(value); }

Result<std::vector<RedactionRect>> redaction_rects_from_json(const nlohmann::json& value) {
  return list_from<RedactionRect, nlohmann::json>(value, &rect_from<nlohmann::json>);
}
Result<std::vector<PageImageData>> page_images_from_json(const nlohmann::json& value) {
  return list_from<PageImageData, nlohmann::json>(value, &image_from<nlohmann::json>);
}

Result<std::vector<RedactionRect>> read_redaction_rects_arg(const nlohmann::json& args) {
  return read_arg<RedactionRect, nlohmann::json>(args, "redactionRects", "export_clean",
                                                 &rect_from<nlohmann::json>);
}
Result<std::vector<PageImageData>> read_page_images_arg(const nlohmann::json& args) {
  return read_arg<PageImageData, nlohmann::json>(args, "pages", "export_clean_flat", &image_from<nlohmann::json>);
}

std::string llm_status_to_json(const LlmStatus& status) {
  JsonWriter w(128);
  w.begin_object()
      .key("available").value(status.available)
      .key("enabled").value(status.enabled)
      .key("downloading").value(status.downloading)
      .key("downloadProgress").value(status.downloadProgress)
      .key("loaded").value(status.loaded)
      .key("device").value(status.device);
  // downloadError comes last and only when set, making a seventh key; without it the output has
  // the six keys of the documented example.
  if (status.downloadError) w.key("downloadError").value(*status.downloadError);
  w.end_object();
  return w.take();
}

}  // namespace tarnel
