// The JSON reader's own walk over a flattened export's arguments, as the
// argument reader does it when the lift gives no answer: a callback that
// decodes each image string where it meets it and empties it. The lift's
// tests and its fuzz target hold the lift to this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/page_image_lift.hpp"
#include "platform/base/base64.hpp"

namespace tarnel::testing {

using DecodedImages = std::vector<std::optional<Result<std::vector<std::uint8_t>>>>;

struct ImageReading {
  std::optional<std::string> error;  // the reader's refusal
  nlohmann::json value;
  DecodedImages images;
};

inline ImageReading read_by_callback(std::string_view text) {
  ImageReading out;
  using Event = nlohmann::json::parse_event_t;
  std::string root_key, element_key;
  bool in_pages = false, element_is_array = false;
  long element = -1;
  std::size_t element_pos = 0;
  auto callback = [&](int depth, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::key:
        if (depth == 1) root_key = parsed.get<std::string>();
        if (depth == 3 && in_pages) element_key = parsed.get<std::string>();
        break;
      case Event::array_start:
      case Event::object_start:
        if (depth == 1 && root_key == "pages" && event == Event::array_start) {
          in_pages = true;
          element = -1;
          out.images.clear();
        } else if (depth == 2 && in_pages) {
          ++element;
          element_is_array = event == Event::array_start;
          element_pos = 0;
          element_key.clear();
        } else if (depth == 3 && in_pages && element_is_array) {
          ++element_pos;
        }
        break;
      case Event::array_end:
        if (depth == 1) in_pages = false;
        break;
      case Event::value:
        if (depth == 2 && in_pages) {
          ++element;
        } else if (depth == 3 && in_pages) {
          bool image = element_is_array ? element_pos == 0 : element_key == "jpegBase64";
          if (element_is_array) ++element_pos;
          if (image && parsed.is_string()) {
            if (out.images.size() <= static_cast<std::size_t>(element)) {
              out.images.resize(static_cast<std::size_t>(element) + 1);
            }
            out.images[static_cast<std::size_t>(element)] = base64_decode(parsed.get_ref<const std::string&>());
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
    out.value = nlohmann::json::parse(text, callback);
  } catch (const nlohmann::json::exception& e) {
    out.error = e.what();
    out.images.clear();
  }
  return out;
}

// The lift and a plain read of what it leaves; none when the lift gives no
// answer or the reader refuses the emptied text (the caller then reads the
// original by the callback).
struct LiftReading {
  bool lifted = false;
  std::optional<std::string> error;
  nlohmann::json value;
  DecodedImages images;
};

// Decoded images as bytes of their own.
inline DecodedImages copied_images(const std::vector<std::optional<Result<std::span<const std::uint8_t>>>>& spans) {
  DecodedImages out(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!spans[i]) continue;
    if (spans[i]->ok()) {
      out[i] = std::vector<std::uint8_t>(spans[i]->value().begin(), spans[i]->value().end());
    } else {
      out[i] = Result<std::vector<std::uint8_t>>(fail(spans[i]->error()));
    }
  }
  return out;
}

inline LiftReading read_by_lift(std::string_view text) {
  LiftReading out;
  auto lifted = lift_page_images(text);
  if (!lifted) return out;
  out.lifted = true;
  try {
    out.value = nlohmann::json::parse(lifted->text);
  } catch (const nlohmann::json::exception& e) {
    out.error = e.what();
    return out;
  }
  std::string decoded_over(text);
  out.images = copied_images(decode_images_in_place(decoded_over, lifted->images));
  return out;
}

inline bool same_images(const DecodedImages& a, const DecodedImages& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (!a[i]) continue;
    if (a[i]->ok() != b[i]->ok()) return false;
    if (a[i]->ok() ? a[i]->value() != b[i]->value() : a[i]->error() != b[i]->error()) return false;
  }
  return true;
}

// Empty when the lift agrees with the callback on `text`, else what differs.
// A lift the reader accepts must read as the callback does; one it refuses
// must be of a text the callback refuses too.
inline std::string lift_disagreement(std::string_view text) {
  LiftReading lift = read_by_lift(text);
  if (!lift.lifted) return {};
  ImageReading ref = read_by_callback(text);
  if (lift.error) return ref.error ? std::string() : "the emptied text is refused: " + *lift.error;
  if (ref.error) return "lifted a text the reader refuses: " + *ref.error;
  if (lift.value != ref.value) return "values differ: " + lift.value.dump() + " vs " + ref.value.dump();
  if (!same_images(lift.images, ref.images)) return "images differ";
  return {};
}

}  // namespace tarnel::testing
