// Lifting the page images out of a flattened export's JSON argument text.
//
// Each page image arrives as a long base64 string. The JSON reader would copy
// every character of it twice before it could be decoded; this walks the
// text's structure once and hands back the text with each image string
// emptied, for the reader to read, and where each image's base64 text lies.
// Once the reader has taken the rest, the images are decoded over their own
// base64 text, so their bytes need no memory of their own.
//
// An image is a string where the reader's own walk finds one: under the root
// object's key "pages" whose value is an array, each element either an object
// whose "jpegBase64" value is a string (of repeated keys, the last one) or an
// array whose first item is a string. Another "pages" array starts over.
// Every such string of every "pages" array is emptied; the images are those
// of the last array, by element index, none where an element has none.
//
// The walk does not check numbers, literals or separators. What it promises:
// when it answers and the JSON reader accepts the emptied text, the original
// text is JSON, reads to the same value with those strings empty, and the
// images are exactly those strings. Anything unusual (text that is not an
// object, a byte order mark, unbalanced or mismatched nesting, something
// after the root, an image, a root key or an element key with an escape or
// any byte outside printable ASCII) gives no answer, and the caller reads
// the text the ordinary way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

// Where one image's base64 text lies in the argument text.
struct ImageText {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct LiftedPageImages {
  std::string text;  // the argument text, each image string emptied
  std::vector<std::optional<ImageText>> images;
};

using DecodedImageSpans = std::vector<std::optional<Result<std::span<const std::uint8_t>>>>;

std::optional<LiftedPageImages> lift_page_images(std::string_view json);

// Decodes each image over its own base64 text in `json`, the text that was
// lifted, which is changed there; the bytes stay valid while its buffer
// lives (moving the string keeps them). A refusal is base64_decode's.
DecodedImageSpans decode_images_in_place(std::string& json, const std::vector<std::optional<ImageText>>& images);

}  // namespace tarnel
