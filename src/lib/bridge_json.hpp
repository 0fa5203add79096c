// The JSON forms of the bridge records (pipeline/bridge_records.hpp):
// RedactionRect and PageImageData read from the user interface's arguments,
// LlmStatus written for it.
//
// The readers take one record in object form (keys matched exactly, others
// ignored) or array form (fields in declared order). A refusal is the JSON
// reader's text, e.g. "missing field `x`",
// "invalid type: boolean `true`, expected f64",
// "invalid length 5, expected struct RedactionRect with 7 elements".
// In object form the known keys are read in byte order of their names and
// the first bad value wins; only then are missing required fields named, in
// declared order. The readers put no limits on the values themselves.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/bridge_records.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

Result<RedactionRect> redaction_rect_from_json(const nlohmann::json& value);
Result<PageImageData> page_image_from_json(const nlohmann::json& value);

// A JSON array of records, read element by element; the first refusal is the
// result. A non-array gives "invalid type: {}, expected a sequence".
Result<std::vector<RedactionRect>> redaction_rects_from_json(const nlohmann::json& value);
Result<std::vector<PageImageData>> page_images_from_json(const nlohmann::json& value);

// The "redactionRects" argument of export_clean and the "pages" argument of
// export_clean_flat, read from the command's argument object. Refusals carry
// the whole argument error:
// "invalid args `redactionRects` for command `export_clean`: missing field `x`".
Result<std::vector<RedactionRect>> read_redaction_rects_arg(const nlohmann::json& args);
Result<std::vector<PageImageData>> read_page_images_arg(const nlohmann::json& args);

// Compact JSON with the six keys in declared order, e.g.
// {"available":false,"enabled":false,"downloading":false,"downloadProgress":0.0,"loaded":false,"device":"N/A"}
std::string llm_status_to_json(const LlmStatus& status);

}  // namespace tarnel
