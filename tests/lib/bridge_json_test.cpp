/*
 * Checks the readers that turn bridge JSON into redaction rectangles and page images, the list
 * readers built on them, and the writer for the model status. Each reader accepts a keyed object
 * or a positional array and returns a result that holds either the value or an error text. The
 * tests pin those texts exactly, along with which fault is reported when an input has several. The
 * list readers stop at the first bad element and prefix its text with the argument and command
 * names. The status writer is checked byte for byte.
 */
#include "lib/bridge_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel {
namespace {

using nlohmann::json;

// In the object form, an absent replacement or category leaves it empty. The second case shows
// that null does the same and that an unknown key such as pdfX is ignored.
TEST(RedactionRectReader, AcceptsObjectAndArrayForms) {
  auto r = redaction_rect_from_json(json::parse(R"({"page":0,"x":72,"y":700.5,"width":100,"height":12})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->page, 0u);
  EXPECT_EQ(r->x, 72.0);
  EXPECT_EQ(r->y, 700.5);
  EXPECT_EQ(r->width, 100.0);
  EXPECT_EQ(r->height, 12.0);
  EXPECT_FALSE(r->replacement.has_value());
  EXPECT_FALSE(r->category.has_value());

  r = redaction_rect_from_json(json::parse(
      R"({"page":3,"x":1,"y":2,"width":3,"height":4,"replacement":null,"category":"Email","pdfX":true,"page":4})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->page, 4u);  // a repeated key keeps its last value
  EXPECT_FALSE(r->replacement.has_value());
  EXPECT_EQ(r->category.value(), "Email");

  // The array form is positional: page, x, y, width, height, replacement, category. Here the
  // string fills replacement and the trailing null leaves category empty.
  r = redaction_rect_from_json(json::parse(R"([1,10,20,30,5,"[REDACTED]",null])"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->page, 1u);
  EXPECT_EQ(r->height, 5.0);
  EXPECT_EQ(r->replacement.value(), "[REDACTED]");
  EXPECT_FALSE(r->category.has_value());

  // Readers put no limits on the values.
  r = redaction_rect_from_json(json::parse(R"({"page":4294967295,"x":-5,"y":1e300,"width":0,"height":-1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  // 4294967295 is the largest u32, so it is kept exactly; the next test shows 4294967296 is
  // refused.
  EXPECT_EQ(r->page, 4294967295u);

  // The reader also takes nlohmann::ordered_json, whose keys keep insertion order. Shuffled keys
  // still land in the right fields.
  auto ordered = redaction_rect_from_json(nlohmann::ordered_json::parse(R"({"y":2,"x":1,"page":0,"height":1,"width":1})"));
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  EXPECT_EQ(ordered->y, 2.0);
}

// Each row must be refused with exactly its text. In the array form, an element's type fault
// outranks a wrong length, but elements past the seventh are never checked: the nine-element row
// reports its length, not its strings. In the object form, value faults are found by key in byte
// order before any missing key is named. For example, "height":"h" is reported ahead of "page":-1
// because height sorts first.
TEST(RedactionRectReader, RefusalsAndTheirPrecedence) {
  const struct {
    const char* input;
    const char* message;
  } rows[] = {
      {"5", "invalid type: integer `5`, expected struct RedactionRect"},
      {"\"r\"", "invalid type: string \"r\", expected struct RedactionRect"},
      {"null", "invalid type: null, expected struct RedactionRect"},
      {"[1,10,20,30,5]", "invalid length 5, expected struct RedactionRect with 7 elements"},
      {"[]", "invalid length 0, expected struct RedactionRect with 7 elements"},
      {"[1,10,20,30,5,null,null,0]", "invalid length 8, expected fewer elements in array"},
      // an element's own fault comes before the length
      {"[1,true]", "invalid type: boolean `true`, expected f64"},
      {"[1,1,1,1,1,null,null,\"bad\",\"bad\"]", "invalid length 9, expected fewer elements in array"},
      {"[1,1,1,1,1,5,null,0]", "invalid type: integer `5`, expected a string"},
      {R"({"page":-1,"x":0,"y":0,"width":0,"height":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"page":4294967296,"x":0,"y":0,"width":0,"height":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"page":2.0,"x":0,"y":0,"width":0,"height":0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"page":"1","x":0,"y":0,"width":0,"height":0})", "invalid type: string \"1\", expected u32"},
      {R"({"page":1,"x":"0","y":0,"width":0,"height":0})", "invalid type: string \"0\", expected f64"},
      {R"({"page":1,"x":0,"y":0,"width":0,"height":0,"replacement":7})", "invalid type: integer `7`, expected a string"},
      // a wrong value is found before a missing key is named
      {R"({"page":0,"x":true,"y":0,"width":0})", "invalid type: boolean `true`, expected f64"},
      // keys are read in byte order: category, height, page, replacement, width, x, y
      {R"({"y":"a","x":"b","page":0,"width":0,"height":0})", "invalid type: string \"b\", expected f64"},
      {R"({"page":-1,"height":"h","x":0,"y":0,"width":0})", "invalid type: string \"h\", expected f64"},
      {R"({"category":1,"height":"h","page":0,"x":0,"y":0,"width":0})", "invalid type: integer `1`, expected a string"},
      {R"({"width":"w","replacement":false,"page":0,"x":0,"y":0,"height":0})",
       "invalid type: boolean `false`, expected a string"},
      // missing fields in declared order
      {R"({"page":0,"y":0,"height":0})", "missing field `x`"},
      {R"({})", "missing field `page`"},
      {R"({"page":0,"x":0,"y":0,"width":0})", "missing field `height`"},
      {R"({"Page":0,"x":0,"y":0,"width":0,"height":0})", "missing field `page`"},
  };
  // ASSERT_FALSE stops at the first row that is wrongly accepted, and streaming the input names
  // that row in the failure.
  for (const auto& row : rows) {
    auto r = redaction_rect_from_json(json::parse(row.input));
    ASSERT_FALSE(r.ok()) << row.input;
    EXPECT_EQ(r.error(), row.message) << row.input;
  }
}

// Image fields are jpegBase64 as a string, width and height as u32, and the page sizes as f64. The
// base64 text comes back unchanged.
TEST(PageImageReader, FormsAndRefusals) {
  auto p = page_image_from_json(
      json::parse(R"({"jpegBase64":"/9j/","width":1240,"height":1754,"pageWidth":595.28,"pageHeight":842})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->jpegBase64, "/9j/");
  EXPECT_EQ(p->width, 1240u);
  EXPECT_EQ(p->height, 1754u);
  EXPECT_EQ(p->pageWidth, 595.28);
  EXPECT_EQ(p->pageHeight, 842.0);
  // The positional order is jpegBase64, width, height, pageWidth, pageHeight. Integers are
  // accepted for the f64 fields.
  p = page_image_from_json(json::parse(R"(["", 1, 2, 3, 4.5])"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->pageHeight, 4.5);

  // The same precedence holds here: a value fault outranks a missing key, and faults are reported
  // by key in byte order. In the row where jpegBase64 is 1, width is -1 and height is -2, the
  // height fault wins.
  const struct {
    const char* input;
    const char* message;
  } rows[] = {
      {R"({"jpegBase64":"","width":1,"height":1,"pageWidth":1})", "missing field `pageHeight`"},
      {R"({"width":1,"height":1,"pageWidth":1})", "missing field `jpegBase64`"},
      {R"({"jpegBase64":"","width":1.5,"height":1,"pageWidth":1,"pageHeight":1})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"jpegBase64":null,"width":1,"height":1,"pageWidth":1,"pageHeight":1})",
       "invalid type: null, expected a string"},
      // height, jpegBase64, pageHeight, pageWidth, width
      {R"({"jpegBase64":1,"width":-1,"height":-2,"pageWidth":1,"pageHeight":1})",
       "invalid value: integer `-2`, expected u32"},
      {R"({"jpegBase64":1,"width":-1,"pageWidth":"w","pageHeight":"h"})", "invalid type: integer `1`, expected a string"},
      {R"({"jpegBase64":"","width":-1,"pageWidth":"w","pageHeight":"h"})", "invalid type: string \"h\", expected f64"},
      {R"(["", 1, 2, 3])", "invalid length 4, expected struct PageImageData with 5 elements"},
      {R"(["", 1, 2, 3, 4, 5])", "invalid length 6, expected fewer elements in array"},
      {"false", "invalid type: boolean `false`, expected struct PageImageData"},
  };
  for (const auto& row : rows) {
    auto r = page_image_from_json(json::parse(row.input));
    ASSERT_FALSE(r.ok()) << row.input;
    EXPECT_EQ(r.error(), row.message) << row.input;
  }
}

// Object and array elements can mix in one list. An element fault comes back wrapped as "invalid
// args `redactionRects` for command `export_clean`" followed by the element's own text.
TEST(BridgeArguments, ListsStopAtTheFirstBadElementAndCarryTheArgumentError) {
  auto rects = read_redaction_rects_arg(json::parse(
      R"({"id":"d","redactionRects":[{"page":0,"x":0,"y":0,"width":1,"height":1},[1,2,3,4,5,null,"Email"]]})"));
  ASSERT_TRUE(rects.ok()) << rects.error();
  ASSERT_EQ(rects->size(), 2u);
  EXPECT_EQ((*rects)[1].category.value(), "Email");

  // An empty list is accepted and gives an empty vector.
  EXPECT_TRUE(read_redaction_rects_arg(json::parse(R"({"redactionRects":[]})"))->empty());
  // The first element's missing x is the answer; the bad second element is never reached.
  EXPECT_EQ(read_redaction_rects_arg(json::parse(R"({"redactionRects":[{"page":0,"y":0,"width":0,"height":0},5]})"))
                .error(),
            "invalid args `redactionRects` for command `export_clean`: missing field `x`");
  EXPECT_EQ(read_redaction_rects_arg(json::parse(R"({"redactionRects":{}})")).error(),
            "invalid args `redactionRects` for command `export_clean`: invalid type: map, expected a sequence");
  // A missing argument key gets the same wrapper around its own text.
  EXPECT_EQ(read_redaction_rects_arg(json::parse(R"({})")).error(),
            "invalid args `redactionRects` for command `export_clean`: command export_clean missing required key "
            "redactionRects");
  EXPECT_EQ(read_page_images_arg(json::parse(R"({"pages":"x"})")).error(),
            "invalid args `pages` for command `export_clean_flat`: invalid type: string \"x\", expected a sequence");
  // The first element is valid, so the empty second array is the reported fault.
  EXPECT_EQ(read_page_images_arg(nlohmann::ordered_json::parse(R"({"pages":[["",1,2,3,4],[]]})")).error(),
            "invalid args `pages` for command `export_clean_flat`: invalid length 0, expected struct PageImageData "
            "with 5 elements");
}

// The writer emits compact JSON with keys in a fixed order. Whole floats keep a decimal point
// (0.0, 1.0), and strings are escaped.
TEST(LlmStatusWriter, CompactKeysInDeclaredOrder) {
  EXPECT_EQ(llm_status_to_json(LlmStatus{false, false, false, 0.0, false, "N/A"}),
            R"({"available":false,"enabled":false,"downloading":false,"downloadProgress":0.0,"loaded":false,"device":"N/A"})");
  EXPECT_EQ(llm_status_to_json(LlmStatus{true, true, true, 0.1, true, "CPU"}),
            R"({"available":true,"enabled":true,"downloading":true,"downloadProgress":0.1,"loaded":true,"device":"CPU"})");
  EXPECT_EQ(llm_status_to_json(LlmStatus{false, false, false, 1.0, false, "a\"b"}),
            R"({"available":false,"enabled":false,"downloading":false,"downloadProgress":1.0,"loaded":false,"device":"a\"b"})");
  // downloadError is written only when the seventh field is given, and it goes last.
  EXPECT_EQ(llm_status_to_json(LlmStatus{false, false, false, 0.1, false, "N/A", "Failed to download model: \"x\""}),
            R"({"available":false,"enabled":false,"downloading":false,"downloadProgress":0.1,"loaded":false,"device":"N/A","downloadError":"Failed to download model: \"x\""})");
  // A NaN progress is written as null, since JSON has no NaN.
  EXPECT_EQ(llm_status_to_json(LlmStatus{false, false, false, std::nan(""), false, "N/A"}),
            R"({"available":false,"enabled":false,"downloading":false,"downloadProgress":null,"loaded":false,"device":"N/A"})");
}

}  // namespace
}  // namespace tarnel
