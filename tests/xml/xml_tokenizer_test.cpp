/*
 * Tests the pull tokenizer by calling next() until End or an error and flattening the events into
 * a one-line trace. It then covers malformed input, text offsets, deep nesting, unescaping, and
 * local names. The tokenizer checks that end tags match, but it leaves entity references in text
 * raw, including ones the DOCTYPE defines; decoding them is xml_unescape's job. After an error,
 * further calls keep failing.
 */
#include "platform/xml/xml_tokenizer.hpp"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// Events as one line each: S<name> E<name> /<name> T[text] C[cdata] ![comment] ?pi X D
std::string trace(std::string_view xml, bool trim = true) {
  // With trim_text on, whitespace-only text produces no event and other text loses its outer
  // whitespace, as the cases show.
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = trim});
  std::string out;
  for (;;) {
    auto e = tokenizer.next();
    // An error ends the trace with its message appended, after whatever events came before it.
    if (!e) return out + "error: " + e.error();
    switch (e->kind) {
      case XmlEventKind::StartTag: out += "S" + std::string(e->name) + " "; break;
      case XmlEventKind::EmptyTag: out += "E" + std::string(e->name) + " "; break;
      case XmlEventKind::EndTag: out += "/" + std::string(e->name) + " "; break;
      case XmlEventKind::Text: out += "T[" + std::string(e->text) + "] "; break;
      case XmlEventKind::CData: out += "C[" + std::string(e->text) + "] "; break;
      case XmlEventKind::Comment: out += "![" + std::string(e->text) + "] "; break;
      case XmlEventKind::Instruction: out += "?" + std::string(e->name) + " "; break;
      case XmlEventKind::Declaration: out += "X "; break;
      case XmlEventKind::Doctype: out += "D "; break;
      case XmlEventKind::End: return out + "end";
    }
  }
}

TEST(XmlTokenizer, EventSequences) {
  struct Case {
    const char* xml;
    const char* events;
  } cases[] = {
      {"<?xml version=\"1.0\"?><w:p a=\"1\" b='x>y/'><w:t>Hi</w:t></w:p>",
       "X Sw:p Sw:t T[Hi] /w:t /w:p end"},
      {"<p/><p></p><p />", "Ep Sp /p Ep end"},
      {"<t>  a b \n</t><t> \t\r\n </t>", "St T[a b] /t St /t end"},
      {"<t>Hel<!-- x -->lo</t>", "St T[Hel] ![ x ] T[lo] /t end"},
      {"<t>a<![CDATA[<b>&amp;]]>c</t>", "St T[a] C[<b>&amp;] T[c] /t end"},
      {"<t>a<?pi data?>b</t>", "St T[a] ?pi T[b] /t end"},
      {"<t>x &amp; &nbsp; &#169;</t>", "St T[x &amp; &nbsp; &#169;] /t end"},
      {"<a><b><c/></b></a>", "Sa Sb Ec /b /a end"},
      {"<a>1 > 0</a>", "Sa T[1 > 0] /a end"},
      // Never processed: the internal entity stays a raw reference.
      {"<!DOCTYPE d [<!ENTITY e \"boom>\"> <!-- ] > -->]><d>&e;</d>", "D Sd T[&e;] /d end"},
      {"", "end"},
      {"<open>text", "Sopen T[text] end"},
  };
  for (const Case& c : cases) EXPECT_EQ(trace(c.xml), c.events) << c.xml;
  // Without trimming, the spaces stay and the newline after the root element becomes its own text
  // event.
  EXPECT_EQ(trace("<t> a </t>\n", false), "St T[ a ] /t T[\n] end");
}

TEST(XmlTokenizer, TextOffsetsPointIntoTheInput) {
  std::string_view xml = "<a x=\"t\">one<b/> two </a>";
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  std::vector<std::string_view> pieces;
  for (auto e = tokenizer.next(); e && e->kind != XmlEventKind::End; e = tokenizer.next()) {
    if (e->kind == XmlEventKind::Text) {
      // offset is a byte index into the input, and the text equals the input bytes found there.
      EXPECT_EQ(xml.substr(e->offset, e->text.size()), e->text);
      pieces.push_back(e->text);
    }
  }
  // The empty <b/> splits the element's text into two events, and the second keeps its spaces.
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"one", " two "}));
}

TEST(XmlTokenizer, MalformedInputIsAnError) {
  struct Case {
    const char* xml;
    const char* error;  // expected prefix of the message
  } cases[] = {
      {"<w:p><w:t>x</w:p>", "Expecting </w:t> found </w:p>"},
      {"<a></b>", "Expecting </a> found </b>"},
      {"</a>", "Unexpected closing tag </a>"},
      {"<a><!-- never closed", "unterminated comment"},
      {"<a><![CDATA[x", "unterminated CDATA"},
      {"<a b=\"1></a>", "unterminated attribute"},
      {"<a b=1></a>", "unquoted attribute"},
      {"<a b></a>", "attribute without value"},
      {"<a b=\"<\"></a>", "\"<\" in attribute"},
      {"<a b=\"1\"c=\"2\"></a>", "invalid attribute"},
      {"< a>", "invalid start tag"},
      {"<a", "unterminated tag"},
      {"<a/ >", "invalid empty-element tag"},
      {"<!ELEMENT x>", "invalid markup"},
      {"<?", "invalid processing instruction"},
      {"<!DOCTYPE x [", "unterminated document type"},
  };
  for (const Case& c : cases) {
    XmlTokenizer tokenizer(c.xml);
    Result<XmlEvent> e = tokenizer.next();
    while (e && e->kind != XmlEventKind::End) e = tokenizer.next();
    ASSERT_FALSE(e) << c.xml;
    // Messages are matched by prefix, so details after the expected text do not matter.
    EXPECT_EQ(e.error().rfind(c.error, 0), 0u) << c.xml << " gave " << e.error();
    // Once an error is returned, the tokenizer does not resume.
    EXPECT_FALSE(tokenizer.next()) << "an error repeats";
  }
}

TEST(XmlTokenizer, DeepNestingNeedsNoStack) {
  std::string xml;
  // Each of the 200000 levels yields a start event and an end event, 400000 in all, and the loop
  // must get through them all without an error.
  for (int i = 0; i < 200000; ++i) xml += "<a>";
  for (int i = 0; i < 200000; ++i) xml += "</a>";
  XmlTokenizer tokenizer(xml);
  std::size_t events = 0;
  for (auto e = tokenizer.next(); e && e->kind != XmlEventKind::End; e = tokenizer.next()) ++events;
  EXPECT_EQ(events, 400000u);
}

TEST(XmlUnescape, PredefinedEntitiesAndCharacterReferencesOnly) {
  struct Case {
    const char* raw;
    const char* text;  // nullptr: must fail
  } cases[] = {
      {"AT&amp;T &lt;&gt; &quot;&apos;", "AT&T <> \"'"},
      {"&#169; &#xA9; &#XA9;", nullptr},  // upper-case X is not a hex reference
      {"&#169;&#xa9;&#x1F600;", "\u00A9\u00A9\U0001F600"},
      {"&nbsp;", nullptr},
      {"a & b", nullptr},
      {"&amp", nullptr},
      {"&#;", nullptr},
      {"&#x;", nullptr},
      {"&#12a;", nullptr},
      {"&#0;", nullptr},
      {"&#xD800;", nullptr},
      {"&#x110000;", nullptr},
      {"&#99999999999999999999;", nullptr},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = xml_unescape(c.raw);
    if (c.text == nullptr) {
      EXPECT_FALSE(r) << c.raw << " gave " << (r ? *r : "");
    } else {
      ASSERT_TRUE(r) << c.raw << ": " << r.error();
      EXPECT_EQ(*r, c.text) << c.raw;
    }
  }
  // These same references fail when &#XA9; is among them and succeed when it is not, so one bad
  // reference fails the whole string.
  EXPECT_EQ(*xml_unescape("&#169; &#xA9;"), "\u00A9 \u00A9");
}

TEST(XmlLocalName, AfterTheFirstColon) {
  EXPECT_EQ(xml_local_name("w:t"), "t");
  EXPECT_EQ(xml_local_name("t"), "t");
  // Only the first colon splits: "a:b:c" keeps "b:c", and a leading colon leaves the rest.
  EXPECT_EQ(xml_local_name("a:b:c"), "b:c");
  EXPECT_EQ(xml_local_name(":p"), "p");
}

}  // namespace
}  // namespace tarnel
