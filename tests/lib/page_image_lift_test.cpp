// The page image lift against the JSON reader's own walk: the same value,
// the same images and, through the argument reader, the same refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/args.hpp"
#include "tests/lib/page_images_reference.hpp"

namespace tarnel::testing {
namespace {

// One argument text and whether lift_page_images answers on it; the same table drives the
// lift-against-callback check and the argument reader check below.
struct LiftCase {
  const char* name;
  std::string json;
  bool lifted;  // the lift answers (whether or not the reader then takes what is left)
};

// A case marked lifted may still hold a fault the lift passes over, such as a missing colon or a
// trailing comma; there the reader must refuse both the emptied text and the original. Cases
// marked not lifted have an escape, a raw control byte or a non-ASCII byte in an image or a key, a
// root that is no object, or broken outer structure.
const LiftCase CASES[] = {
    {"object elements", R"({"id":"x","pages":[{"jpegBase64":"AAEC","width":1},{"height":2,"jpegBase64":"/w=="}]})", true},
    {"array elements", R"({"pages":[["AAEC",1,2],["/w==",3],[7,"AAEC"],[]]})", true},
    {"mixed elements", R"({"pages":[5,{"jpegBase64":"AAEC"},null,["/w=="],{},"AAEC",[["AAEC"]]]})", true},
    {"a gap before the first image", R"({"pages":[1,2,3,["AAEC"]]})", true},
    {"repeated key, last wins", R"({"pages":[{"jpegBase64":"AAEC","jpegBase64":"/w=="}]})", true},
    {"repeated key, last not a string", R"({"pages":[{"jpegBase64":"AAEC","jpegBase64":5}]})", true},
    {"repeated key, first a container", R"({"pages":[{"jpegBase64":[1],"jpegBase64":"AAEC"}]})", true},
    {"repeated key, bad then good", R"({"pages":[{"jpegBase64":"AAE","jpegBase64":"AAEC"}]})", true},
    {"repeated pages start over", R"({"pages":[{"jpegBase64":"AAEC"},["AAEC"]],"pages":[{"x":1},{"jpegBase64":"/w=="}]})", true},
    {"repeated pages, then not an array", R"({"pages":[{"jpegBase64":"AAEC"}],"pages":7})", true},
    {"repeated pages, then empty", R"({"pages":[["AAEC"]],"id":"x","pages":[]})", true},
    {"pages an object", R"({"pages":{"jpegBase64":"AAEC","0":["AAEC"]}})", true},
    {"pages a string", R"({"pages":"x","y":[["AAEC"]]})", true},
    {"pages only as a value", R"({"a":"pages","b":[["AAEC"]]})", true},
    {"pages below the root", R"({"x":{"pages":[["AAEC"]]},"y":[{"pages":[["AAEC"]]}]})", true},
    {"nested containers", R"({"pages":[{"meta":{"jpegBase64":"AAEC"},"jpegBase64":"/w=="},[["AAEC"],"AAEC"],[[[["AAEC"]]]]],"o":{"pages":[["AAEC"]]}})", true},
    {"images that are no strings", R"({"pages":[{"jpegBase64":null},{"jpegBase64":12},[true,"AAEC"],{"jpegBase64":{"a":"AAEC"}}]})", true},
    {"bad base64", R"({"pages":[{"jpegBase64":"AAE"},{"jpegBase64":"A=AA"},["A"],["AAE="],["AB=="],["!!!!"],[""]]})", true},
    {"escapes in other strings", R"({"id":"a\"b\\","pages":[{"note":"\u00e9\"]}","jpegBase64":"AAEC","w":"\\"}],"z":"\"pages\":[[\"AAEC\"]]"})", true},
    {"UTF-8 in other strings", "{\"id\":\"\xC3\xA9\",\"pages\":[{\"n\":\"\xE2\x82\xAC\",\"jpegBase64\":\"AAEC\"}],\"o\":{\"\xC3\xA9\":1}}", true},
    {"white space everywhere", " \n{ \"pages\" :\t[ { \"jpegBase64\" : \"AAEC\" , \"w\" : 1 } , [ \"/w==\" , 2 ] ,\r\n5 ] , \"id\" : \"x\" }\r\n ", true},
    {"empty root", "{}", true},
    {"empty pages", R"({"pages":[]})", true},
    {"an escape in an image", R"({"pages":[{"jpegBase64":"AA\/w"}]})", false},
    {"an escape in an array image", R"({"pages":[["AA\u0045C"]]})", false},
    {"a raw tab in an image", "{\"pages\":[[\"AA\tEC\"]]}", false},
    {"a byte above ASCII in an image", "{\"pages\":[[\"AA\xC3\xA9\"]]}", false},
    {"an escaped element key", R"({"pages":[{"jpeg\u0042ase64":"AAEC"}]})", false},
    {"an escaped root key", R"({"pag\u0065s":[["AAEC"]]})", false},
    {"a root key above ASCII", "{\"\xC3\xA9\":1,\"pages\":[[\"AAEC\"]]}", false},
    {"a byte order mark", "\xEF\xBB\xBF{\"pages\":[[\"AAEC\"]]}", false},
    {"an array root", R"([["AAEC"]])", false},
    {"a string root", R"("AAEC")", false},
    {"a number root", "5", false},
    {"nothing", "   ", false},
    {"unclosed root", R"({"pages":[{"jpegBase64":"AAEC"}])", false},
    {"mismatched close", R"({"pages":[{"jpegBase64":"AAEC"}]]})", false},
    {"unterminated string", R"({"pages":[["AAEC)", false},
    {"text after the root", R"({"pages":[]} x)", false},
    {"a second root", R"({"pages":[]}{"pages":[["AAEC"]]})", false},
    {"a missing colon", R"({"pages":[{"jpegBase64" "AAEC"}]})", true},
    {"a missing comma", R"({"pages":[{"jpegBase64":"AAEC"} {"jpegBase64":"AAEC"}]})", true},
    {"a trailing comma", R"({"pages":[{"jpegBase64":"AAEC",}]})", true},
    {"a bad literal after the images", R"({"pages":[{"jpegBase64":"AAEC"},["/w=="]],"x":tru})", true},
    {"a bad number", R"({"pages":[["AAEC",01]]})", true},
    {"a bad escape elsewhere", R"({"id":"\q","pages":[["AAEC"]]})", true},
    {"bad UTF-8 elsewhere", "{\"id\":\"\xC3\",\"pages\":[[\"AAEC\"]]}", true},
    {"a comment", "{\"pages\":[[\"AAEC\"]] /* c */}", true},
};

TEST(PageImageLift, ReadsAsTheReadersOwnWalkOnEveryCase) {
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    // lift_disagreement is empty when the lift gives no answer, so the first check is what holds
    // the table's lifted column.
    EXPECT_EQ(lift_page_images(c.json).has_value(), c.lifted);
    EXPECT_EQ(lift_disagreement(c.json), "");
  }
}

// Two pages arrays here: every image string in the text is emptied, the first array's included,
// but the image list is indexed by the elements of the last array only.
TEST(PageImageLift, EmptiesEachImageAndDecodesTheLastArraysByElementOverTheirOwnText) {
  std::string text =
      R"({"pages":[["AAEC"]], "pages":[ {"jpegBase64":"AAE","jpegBase64":"AAEC","w":"\"x"}, 3, ["/w==","AAEC"] ]})";
  auto lifted = lift_page_images(text);
  ASSERT_TRUE(lifted);
  // Both values of the repeated jpegBase64 key are emptied, while the second string of the array
  // element stays, since only position 0 of an array element is an image.
  EXPECT_EQ(lifted->text, R"({"pages":[[""]], "pages":[ {"jpegBase64":"","jpegBase64":"","w":"\"x"}, 3, ["","AAEC"] ]})");
  // Three entries for the three elements of the last pages array; the bare number 3 gives none.
  ASSERT_EQ(lifted->images.size(), 3u);
  EXPECT_FALSE(lifted->images[1]);
  ASSERT_TRUE(lifted->images[0] && lifted->images[2]);
  EXPECT_EQ(text.substr(lifted->images[0]->offset, lifted->images[0]->size), "AAEC");
  EXPECT_EQ(text.find("AAEC\",\"w\""), lifted->images[0]->offset);  // the last of the repeated keys
  EXPECT_EQ(text.substr(lifted->images[2]->offset, lifted->images[2]->size), "/w==");

  // The buffer's address before decoding, to show the decoded bytes are written over the image's
  // own base64 text.
  const char* held = text.data();
  // "AAEC" decodes to the bytes 0, 1, 2, which fit in the four bytes it held; the spans point into
  // text.
  auto decoded = decode_images_in_place(text, lifted->images);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_FALSE(decoded[1]);
  ASSERT_TRUE(decoded[0] && decoded[0]->ok() && decoded[2] && decoded[2]->ok());
  EXPECT_EQ(std::vector<std::uint8_t>(decoded[0]->value().begin(), decoded[0]->value().end()),
            (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(reinterpret_cast<const char*>(decoded[0]->value().data()), held + lifted->images[0]->offset);
  std::string moved = std::move(text);  // the bytes go with the buffer
  EXPECT_EQ(reinterpret_cast<const char*>(decoded[2]->value().data()), moved.data() + lifted->images[2]->offset);
  // "/w==" decodes to one byte, 0xFF.
  EXPECT_EQ(decoded[2]->value()[0], 0xFF);
  EXPECT_EQ(decoded[2]->value().size(), 1u);
}

// What the dispatcher sees: the decoded images, the other arguments, and
// every refusal word for word as the plain reading of the same text gives.
TEST(PageImageLift, TheArgumentReaderAnswersAsWithoutTheLift) {
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    // fast gets an owned copy of the text with the last flag set, plain only a view; both must
    // answer alike.
    ArgReader fast("export_clean_flat", std::string(c.json), false, true);
    ArgReader plain("export_clean_flat", std::string_view(c.json), false);
    ImageReading ref = read_by_callback(c.json);
    // Whether or not the lift answered, fast's decoded images must equal the callback walk's over
    // the original text.
    EXPECT_TRUE(same_images(copied_images(fast.take_decoded_images().pages), ref.images));
    // For each key the value or the refusal must match word for word, so an error message that
    // changes with the lift would fail here.
    for (const char* key : {"id", "x", "pages"}) {
      auto a = fast.text(key);
      auto b = plain.text(key);
      ASSERT_EQ(a.ok(), b.ok()) << key;
      EXPECT_EQ(a.ok() ? *a : a.error(), b.ok() ? *b : b.error()) << key;
    }
    // Page widths and heights must match as well; the image bytes were compared above.
    auto a = fast.take_page_images("pages");
    auto b = plain.take_page_images("pages");
    ASSERT_EQ(a.ok(), b.ok());
    if (!a.ok()) {
      EXPECT_EQ(a.error(), b.error());
    } else {
      ASSERT_EQ(a->size(), b->size());
      for (std::size_t i = 0; i < a->size(); ++i) {
        EXPECT_EQ((*a)[i].width, (*b)[i].width);
        EXPECT_EQ((*a)[i].height, (*b)[i].height);
      }
    }
  }
}

// Random argument texts near the real ones, then bytes changed, dropped,
// repeated and cut, each held to the reader's walk.
class TextMaker {
 public:
  // A fixed seed gives the same texts on every run, so a failure can be replayed.
  explicit TextMaker(unsigned seed) : rng_(seed) {}

  // A root object of 0 to 4 keys; each key is "pages" three times in four, and key() can give
  // "pages" too, so repeated pages keys are common. Two values in three are pages-shaped arrays.
  std::string document() {
    std::string out = space() + "{";
    int keys = pick(0, 4);
    for (int k = 0; k < keys; ++k) {
      if (k > 0) out += ",";
      out += space() + quoted(pick(0, 3) == 0 ? key() : std::string("pages")) + space() + ":" + space();
      out += pick(0, 2) == 0 ? value(1) : pages();
    }
    return out + space() + "}" + space();
  }

  // One to three edits, each replacing, dropping or inserting a byte, repeating up to 12 bytes in
  // place, or cutting the text at a random position; the loop stops once the text is empty.
  std::string mutate(std::string text) {
    // Quotes, backslashes, brackets, a control byte, and lead bytes of multi-byte UTF-8 and of a
    // byte order mark: the bytes the lift must refuse or step over.
    static const char BYTES[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', 'A', '=', '/', 'u', '\x01', '\xC3', '\xEF'};
    int changes = pick(1, 3);
    for (int k = 0; k < changes && !text.empty(); ++k) {
      std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size()) - 1));
      switch (pick(0, 4)) {
        // BYTES is brace-initialized with no terminator, so sizeof BYTES - 1 is its last index.
        case 0: text[at] = BYTES[pick(0, sizeof BYTES - 1)]; break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(at, 1, BYTES[pick(0, sizeof BYTES - 1)]); break;
        // substr stops at the end of the text, so near the end fewer than the picked count are
        // repeated.
        case 3: text.insert(at, text.substr(at, static_cast<std::size_t>(pick(1, 12)))); break;
        default: text.resize(at); break;
      }
    }
    return text;
  }

 private:
  // Both bounds are inclusive: pick(0, 4) gives one of five values.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string space() {
    // Three of the seven entries are empty, so most joins carry no white space.
    static const char* SPACES[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    return SPACES[pick(0, 6)];
  }
  std::string key() {
    // Near misses of the two keys the lift looks for: other case, a trailing space, and an escaped
    // key.
    static const char* KEYS[] = {"id", "jpegBase64", "width", "pages", "x", "Pages", "jpegbase64", "pages ", "a\\\"b"};
    return KEYS[pick(0, 8)];
  }
  static std::string quoted(const std::string& s) { return "\"" + s + "\""; }
  std::string image() {
    // Valid base64, an empty string, bad lengths or padding, and two images holding escapes that
    // must stop the lift.
    static const char* IMAGES[] = {"AAEC", "/w==", "", "AAE", "A=AA", "AB==", "////", "AA\\/w", "QUJD\\u0044", "+/+/"};
    return quoted(IMAGES[pick(0, 9)]);
  }
  std::string scalar() {
    static const char* SCALARS[] = {"1", "-2.5e3", "true", "false", "null", "\"x\"", "\"\\\"]}\"", "\"\\u00e9\""};
    // One scalar in three is an image string, so images also turn up where they are no image.
    return pick(0, 2) == 0 ? image() : SCALARS[pick(0, 7)];
  }
  std::string value(int depth) {
    // Beyond depth 4 the value is always a scalar, and two values in three are scalars at any
    // depth, which keeps nesting shallow.
    if (depth > 4 || pick(0, 2) != 0) return scalar();
    bool object = pick(0, 1) == 0;
    std::string out = object ? "{" : "[";
    int n = pick(0, 3);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += "," + space();
      if (object) out += quoted(key()) + ":" + space();
      out += value(depth + 1);
    }
    return out + (object ? "}" : "]");
  }
  std::string element() {
    // Half the elements are objects, one in four is an array, and one in four is any value: a
    // scalar or a container from depth 2.
    switch (pick(0, 3)) {
      case 0:
      case 1: {
        std::string out = "{";
        int n = pick(0, 4);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ",";
          // Half the object keys are jpegBase64, so an object often repeats the image key.
          out += space() + quoted(pick(0, 1) == 0 ? std::string("jpegBase64") : key()) + space() + ":" + space();
          out += pick(0, 1) == 0 ? image() : value(3);
        }
        return out + "}";
      }
      case 2: {
        std::string out = "[" + space();
        int n = pick(0, 3);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ",";
          out += space() + (pick(0, 1) == 0 ? image() : value(3));
        }
        return out + "]";
      }
      default:
        return value(2);
    }
  }
  std::string pages() {
    std::string out = "[";
    int n = pick(0, 5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += "," + space();
      out += element();
    }
    return out + space() + "]";
  }

  std::mt19937 rng_;
};

// 6000 texts, every odd-numbered one mutated; each must leave the lift and the callback walk in
// agreement.
TEST(PageImageLift, ReadsAsTheReadersOwnWalkOnGeneratedAndMutatedTexts) {
  TextMaker maker(20261215);
  int lifted = 0, lifted_and_read = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string text = maker.document();
    if (i % 2 == 1) text = maker.mutate(std::move(text));
    std::string why = lift_disagreement(text);
    ASSERT_EQ(why, "") << text;
    LiftReading r = read_by_lift(text);
    // lifted counts the texts the lift answered on; lifted_and_read counts those whose emptied
    // text the reader also accepted.
    lifted += r.lifted;
    lifted_and_read += r.lifted && !r.error;
  }
  // The texts reach both sides of the lift: taken and read, and refused.
  EXPECT_GT(lifted_and_read, 2000);
  // Fewer than 6000 lifted means at least one text was refused by the lift.
  EXPECT_LT(lifted, 6000);
}

}  // namespace
}  // namespace tarnel::testing
