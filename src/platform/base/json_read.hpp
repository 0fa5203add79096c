// Reading typed values out of parsed JSON, with the refusal texts the
// command bridge reports:
//   "invalid type: {found}, expected {what}"
//   "invalid value: {found}, expected {what}"
// where {found} is "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "string \"x\"", "sequence" or "map", and {what} is "u32", "i32",
// "i64", "f64", "a boolean", "a string", "a sequence" and so on.
// A number written with a decimal point or an exponent is a float and is
// never taken where an integer is expected (2.0 is refused as an i32).
// One form, over nlohmann::json: an ordered_json converts to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.hpp"

namespace tarnel {

std::string json_unexpected(const nlohmann::json& value);

Error json_invalid_type(const nlohmann::json& value, std::string_view expected);

Result<std::uint32_t> json_to_u32(const nlohmann::json& value);
Result<std::int32_t> json_to_i32(const nlohmann::json& value);
Result<std::int64_t> json_to_i64(const nlohmann::json& value);
// Any number; an integer becomes the nearest double.
Result<double> json_to_f64(const nlohmann::json& value);
Result<bool> json_to_bool(const nlohmann::json& value);
Result<std::string> json_to_string(const nlohmann::json& value);
// null is none; anything but a string or null is refused.
Result<std::optional<std::string>> json_to_optional_string(const nlohmann::json& value);

}  // namespace tarnel
