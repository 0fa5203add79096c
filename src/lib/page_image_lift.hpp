// Lifting the page images out of a flattened export's JSON argument text.
//
// Each page image arrives as a long base64 string. The JSON reader would copy
// every character of it twice before it could be decoded; this walks the
// text's structure once, decodes each image straight from the text, and
// hands back the text with each image string emptied for the reader to read.
//
// An image is a string where the reader's own walk finds one: under the root
// object's key "pages" whose value is an array, each element either an object
// whose "jpegBase64" value is a string (of repeated keys, the last one) or an
// array whose first item is a string. Another "pages" array starts over.
// Every such string of every "pages" array is emptied; the results are those
// of the last array, by element index, none where an element has no image.
//
// The walk does not check numbers, literals or separators. What it promises:
// when it answers and the JSON reader accepts the emptied text, the original
// text is JSON, reads to the same value with those strings empty, and the
// results are the decodes of exactly those strings. Anything unusual (text
// that is not an object, a byte order mark, unbalanced or mismatched
// nesting, something after the root, an image, a root key or an element key
// with an escape or any byte outside printable ASCII) gives no answer, and
// the caller reads the text the ordinary way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

struct LiftedPageImages {
  std::string text;  // the argument text, each image string emptied
  std::vector<std::optional<Result<std::vector<std::uint8_t>>>> images;
};

std::optional<LiftedPageImages> lift_page_images(std::string_view json);

}  // namespace tarnel
