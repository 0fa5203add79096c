// Writing JSON for records and command answers.
//
// The rules, the same everywhere the core writes JSON:
// - compact: no white space; object keys in the order they are written;
// - strings: the quote, the backslash and control characters escaped
//   (\b \f \n \r \t, others as \u00XX); every other character as UTF-8.
//   A byte sequence that is not valid UTF-8 never fails the write: each
//   maximal invalid subpart is written as U+FFFD, as lossy UTF-8 decoding
//   does;
// - integers as integers; floats in the shortest form that reads back to the
//   same 64-bit value, with ".0" on whole values ("1.0", "0.1", "1e16",
//   "1.5e-7"), and a value that is not finite as null.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnel {

void json_append_string(std::string& out, std::string_view text);
void json_append_double(std::string& out, double value);
std::string json_double_text(double value);

// The text with each maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// A streaming writer:
//   JsonWriter w;
//   w.begin_object().key("id").value(id).key("page").value(page).end_object();
//   std::string text = w.take();
// Commas are placed by the writer. raw() inserts an already written value.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t capacity = 128);
  // Room for `more` bytes after what is written, so a long answer grows its text once.
  void reserve(std::size_t more);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(double number);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& value(T number) {
    if constexpr (std::is_signed_v<T>) return signed_value(static_cast<std::int64_t>(number));
    else return unsigned_value(static_cast<std::uint64_t>(number));
  }
  // An absent optional is written as null.
  JsonWriter& value(const std::optional<std::string>& text);
  JsonWriter& null();
  JsonWriter& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& signed_value(std::int64_t number);
  JsonWriter& unsigned_value(std::uint64_t number);
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// A parsed JSON value written by the rules above (objects keep their own key
// order: insertion order for ordered_json, sorted for json).
std::string json_dump(const nlohmann::json& value);
std::string json_dump(const nlohmann::ordered_json& value);

}  // namespace tarnel
