/*
 * Implements the typed readers of json_read.hpp. Each json_to_* wrapper calls one template reader,
 * which checks the value's nlohmann type tag. On a mismatch the reader builds the refusal text
 * through invalid_type or invalid_value. Both texts describe the found value with unexpected(),
 * which passes a string through utf8_lossy and then quote_text, so a message holds valid UTF-8
 * even for bad input.
 */
#include "platform/base/json_read.hpp"

#include <limits>

#include "platform/base/json_write.hpp"

namespace tarnel {
namespace {

using nlohmann::detail::value_t;

// A string as a message quotes it: escapes for the quote, the backslash and
// control characters, everything else as it is.
std::string quote_text(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out += HEX[c >> 4];
          out += HEX[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

template <class Json>
std::string unexpected(const Json& v) {
  // discarded reads as null, and binary reads like an array as "sequence".
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      return "null";
    case value_t::boolean:
      return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_integer:
      return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    // Unsigned is its own case because a value above the int64 maximum only fits in uint64.
    case value_t::number_unsigned:
      return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case value_t::number_float:
      return "floating point `" + json_double_text(v.template get<double>()) + "`";
    case value_t::string:
      return "string " + quote_text(utf8_lossy(v.template get_ref<const std::string&>()));
    case value_t::array:
    case value_t::binary:
      return "sequence";
    case value_t::object:
      return "map";
  }
  return "null";
}

template <class Json>
Error invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

template <class Json>
Error invalid_value(const Json& v, std::string_view expected) {
  return fail("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}

// An integer in [lo, hi]; floats and other kinds are refused by type.
template <class T, class Json>
Result<T> read_integer(const Json& v, std::string_view name) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // nlohmann stores a non-negative integer literal as number_unsigned and a negative one as
  // number_integer, so both tags are range-checked. For u32, -1 gives "invalid value: integer
  // `-1`, expected u32" and 4294967296 is refused by the upper bound. 2.0 is a float and falls to
  // the type refusal.
  if (v.type() == value_t::number_unsigned) {
    const auto n = v.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return invalid_value(v, name);
    return static_cast<T>(n);
  }
  if (v.type() == value_t::number_integer) {
    const auto n = v.template get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(hi)) return invalid_value(v, name);
    } else {
      // For i32 and i64, both bounds fit in int64, so the casts keep their values.
      if (n < static_cast<std::int64_t>(lo) || n > static_cast<std::int64_t>(hi)) return invalid_value(v, name);
    }
    return static_cast<T>(n);
  }
  return invalid_type(v, name);
}

template <class Json>
Result<double> read_f64(const Json& v) {
  switch (v.type()) {
    case value_t::number_float: return v.template get<double>();
    // Integers are accepted here; one above 2^53 rounds to the nearest double.
    case value_t::number_integer: return static_cast<double>(v.template get<std::int64_t>());
    case value_t::number_unsigned: return static_cast<double>(v.template get<std::uint64_t>());
    default: return invalid_type(v, "f64");
  }
}

template <class Json>
Result<bool> read_bool(const Json& v) {
  if (v.type() == value_t::boolean) return v.template get<bool>();
  return invalid_type(v, "a boolean");
}

template <class Json>
Result<std::string> read_string(const Json& v) {
  if (v.type() == value_t::string) return v.template get<std::string>();
  return invalid_type(v, "a string");
}

template <class Json>
Result<std::optional<std::string>> read_optional_string(const Json& v) {
  // null is checked before the string case, so it becomes an empty optional rather than a refusal.
  if (v.is_null()) return std::optional<std::string>{};
  if (v.type() == value_t::string) return std::optional<std::string>{v.template get<std::string>()};
  return invalid_type(v, "a string");
}

}  // namespace

std::string json_unexpected(const nlohmann::json& value) { return unexpected(value); }
Error json_invalid_type(const nlohmann::json& value, std::string_view expected) {
  return invalid_type(value, expected);
}
// The wrappers fix the JSON type to nlohmann::json and supply the {what} name that appears in the
// message.
Result<std::uint32_t> json_to_u32(const nlohmann::json& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::int32_t> json_to_i32(const nlohmann::json& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::int64_t> json_to_i64(const nlohmann::json& value) { return read_integer<std::int64_t>(value, "i64"); }
Result<double> json_to_f64(const nlohmann::json& value) { return read_f64(value); }
Result<bool> json_to_bool(const nlohmann::json& value) { return read_bool(value); }
Result<std::string> json_to_string(const nlohmann::json& value) { return read_string(value); }
Result<std::optional<std::string>> json_to_optional_string(const nlohmann::json& value) {
  return read_optional_string(value);
}

}  // namespace tarnel
