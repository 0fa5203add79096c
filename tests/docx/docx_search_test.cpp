// The part search on the structures word processors write: stretches that
// a longer text reaches back over, whole words, blanks at the edges of a
// changed run, text boxes and their fallbacks, moved text, the characters
// elements stand for, links in field codes, composed and decomposed forms.
#include <gtest/gtest.h>

#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {
namespace {

// Every case body sits between kHead and kTail, so each expected body and its read-back carry the
// same wrapper. The prefixes are bound to short urn values here, so a case that needs a real
// namespace URI has to declare it inside its own body, as the drawing cases do.
const std::string kHead =
    "<w:document xmlns:w=\"urn:w\" xmlns:mc=\"urn:mc\" xmlns:wps=\"urn:wps\" xmlns:wp=\"urn:wp\" xmlns:a=\"urn:a\" "
    "xmlns:v=\"urn:v\" xmlns:w14=\"urn:w14\"><w:body>";
const std::string kTail = "</w:body></w:document>";

// t writes a w:t with no xml:space attribute, so a reader may trim the blanks at its edges. tp
// adds xml:space="preserve". Several expected readings depend on this difference, such as a bare
// run ending in a blank reading without that blank.
std::string t(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string tp(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// The read-back ends every paragraph with a newline, which is why each expected reading ends in
// "\n". A paragraph that reads nothing, such as one holding only a field code, reads as just "\n".
std::string p(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
// The expected readings show that text under w:del is replaced in the body but not read. So a row
// matches deleted text on its own, never joined to the shown text around it.
std::string deleted(const std::string& text) {
  return "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText xml:space=\"preserve\">" + text + "</w:delText></w:r></w:del>";
}
// Only the begin and separate markers are written, with no end marker. The instruction text
// between them is searched and replaced, but the readings in these cases never include it.
std::string field(const std::string& code) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + code +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
}

// Events are pulled until the tokenizer reports End, and the part is accepted only if the depth is
// back to zero. An empty result from next() counts as malformed. The loop has no other exit, so it
// depends on next() ending in one of these two results.
bool well_formed(std::string_view xml) {
  XmlTokenizer tokenizer(xml);
  for (;;) {
    auto e = tokenizer.next();
    if (!e) return false;
    if (e->kind == XmlEventKind::End) return tokenizer.depth() == 0;
  }
}

// Each entry in rows is a pair of original text and replacement, in that order. The expected
// readings show that when rows overlap, the longest text that reads through takes the stretch.
struct Case {
  const char* what;
  std::string body;
  std::vector<DocxReplacement> rows;
  std::string expected;  // the body afterwards
  const char* reads;     // the review's text afterwards
};

// Each case is redacted, compared byte for byte with its expected body, re-tokenized, and read
// back as the review would read it. The per-row counts are collected but not checked here. Because
// ASSERT returns from this helper, a case that fails to redact or read stops the rest of its
// table.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<std::size_t> counts;
    auto out = redact_document_xml(kHead + c.body + kTail, c.rows, &counts);
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    EXPECT_EQ(*out, kHead + c.expected + kTail) << c.what;
    EXPECT_TRUE(well_formed(*out)) << c.what;
    auto reads = docx_xml_text(*out);
    ASSERT_TRUE(reads) << c.what << ": " << reads.error();
    EXPECT_EQ(*reads, c.reads) << c.what;
  }
}

// A longer text that still matches from before a stretch found already:
// nothing after the start of the longer one may be out yet.
TEST(DocxSearch, AStretchThatReachesBackIsWrittenInOrder) {
  // In the first case, the deleted run is skipped when reading, so the text reads "Mr " + "John" +
  // " Smith" and the longest row "[A]" takes the stretch. The first run gets the replacement, and
  // the runs after it are emptied rather than removed. The deleted run, which lies outside the
  // reading, gets "[C]" from its own row. The result reads "[A]\n".
  check({
      {"a deleted name between the title and the name",
       p(tp("Mr ") + deleted("Jane") + t("John") + tp(" Smith")),
       {{"Mr John Smith", "[A]"}, {"John", "[B]"}, {"Jane", "[C]"}},
       p(tp("[A]") + deleted("[C]") + t("") + tp("")), "[A]\n"},
      {"a deleted name retyped",
       p(tp("Dear ") + deleted("John") + "<w:ins w:id=\"2\" w:author=\"A\">" + t("John") + "</w:ins>" + tp(" Smith")),
       {{"Dear John Smith", "[A]"}, {"John", "[B]"}},
       p(tp("[A]") + deleted("[B]") + "<w:ins w:id=\"2\" w:author=\"A\">" + t("") + "</w:ins>" + tp("")), "[A]\n"},
  });
}

// A row matches only when no letter or digit of the same word touches either end. Some of the
// expected results: a name inside a longer surname stays, "AM" inside "AMENDMENT" stays, and
// "1234" inside "41234" stays. A combining mark counts as part of the letter before it.
TEST(DocxSearch, WholeWordsWhereTheScriptIsWrittenWithBlanks) {
  // Scripts written without blanks match inside running text, and a Latin word next to Han
  // characters still matches. A word carried on into the next run blocks the match. A blank at the
  // end of a bare run still separates two words even though the reading drops it ("Alex[N]"). A
  // row ending in "-" needs no break after it.
  check({
      {"a longer name", p(t("John Smithson met John Smith.")), {{"John Smith", "[N]"}},
       p(t("John Smithson met [N].")), "John Smithson met [N].\n"},
      {"inside a word, in capitals", p(t("The AMENDMENT passed, AM.")), {{"AM", "[X]"}},
       p(t("The AMENDMENT passed, [X].")), "The AMENDMENT passed, [X].\n"},
      {"digits", p(t("Ref 41234 and 1234")), {{"1234", "[ID]"}}, p(t("Ref 41234 and [ID]")), "Ref 41234 and [ID]\n"},
      {"Greek and Cyrillic", p(t("\u0391\u03bd\u03bd\u03b1\u03c2 \u0410\u043d\u043d\u0430 \u0410\u043d\u043d\u0430\u0440")),
       {{"\u0391\u03bd\u03bd\u03b1", "[G]"}, {"\u0410\u043d\u043d\u0430", "[C]"}},
       p(t("\u0391\u03bd\u03bd\u03b1\u03c2 [C] \u0410\u043d\u043d\u0430\u0440")),
       "\u0391\u03bd\u03bd\u03b1\u03c2 [C] \u0410\u043d\u043d\u0430\u0440\n"},
      {"a combining mark belongs to its letter", p(t("Jose\u0301 and Jose")), {{"Jose", "[N]"}},
       p(t("Jose\u0301 and [N]")), "Jose\u0301 and [N]\n"},
      {"scripts written without blanks match inside text",
       p(t("\u738b\u5c0f\u660e\u5148\u751f \u0e2a\u0e21\u0e0a\u0e32\u0e22\u0e43\u0e08\u0e14\u0e35")),
       {{"\u5c0f\u660e", "[Z]"}, {"\u0e2a\u0e21\u0e0a\u0e32\u0e22", "[T]"}},
       p(t("\u738b[Z]\u5148\u751f [T]\u0e43\u0e08\u0e14\u0e35")), "\u738b[Z]\u5148\u751f [T]\u0e43\u0e08\u0e14\u0e35\n"},
      {"a Latin name beside Han text", p(t("\u7ed9Anna\u7684")), {{"Anna", "[N]"}}, p(t("\u7ed9[N]\u7684")),
       "\u7ed9[N]\u7684\n"},
      {"the word goes on in the next run", p(t("John") + t("son") + tp(" and John")), {{"John", "[N]"}},
       p(t("John") + t("son") + tp(" and [N]")), "Johnson and [N]\n"},
      {"a text that ends without a letter is not held to the next",
       p(t("Call +1 555-0100x2")), {{"+1 555-", "[P]"}}, p(t("Call [P]0100x2")), "Call [P]0100x2\n"},
      {"a blank a reader trims off a run still parts two words", p(t("Alex ") + t("Kowalczyk")), {{"Kowalczyk", "[N]"}},
       p(t("Alex ") + t("[N]")), "Alex[N]\n"},
      {"deleted text ends where shown text comes", p(deleted("Ann") + t("abelle")), {{"Ann", "[N]"}},
       p(deleted("[N]") + t("abelle")), "abelle\n"},
      {"loose text and CDATA", p("<w:x>Smithson Smith</w:x><w:y><![CDATA[Smiths Smith]]></w:y>"), {{"Smith", "[N]"}},
       p("<w:x>Smithson [N]</w:x><w:y><![CDATA[Smiths [N]]]></w:y>"), "\n"},
      {"a field code", p(field(" HYPERLINK \"mailto:ann@example.org\" ") + t("x")), {{"ann", "[N]"}},
       p(field(" HYPERLINK \"mailto:[N]@example.org\" ") + t("x")), "x\n"},
  });
}

// A w:t without xml:space="preserve" loses the blanks at its edges: where the
// export leaves one there, the element keeps its blanks from then on.
TEST(DocxSearch, ABlankTheExportLeavesAtAnEdgeIsKept) {
  // First case traced: the stretch starts in the preserved run and ends in the bare one. The first
  // run becomes "Dear [REDACTED NAME]". What is left of the second, " and team", now starts with a
  // blank, so its w:t gets xml:space="preserve" (any other value is overwritten). The last case
  // shows that elements left with no edge blank keep their markup unchanged.
  check({
      {"the rest of a run after a stretch from the run before", p(tp("Dear John ") + t("Smith and team")),
       {{"John Smith", "[REDACTED NAME]"}},
       p(tp("Dear [REDACTED NAME]") + "<w:r><w:t xml:space=\"preserve\"> and team</w:t></w:r>"),
       "Dear [REDACTED NAME] and team\n"},
      {"an xml:space of another value is overwritten",
       p(tp("Dear John ") + "<w:r><w:t xml:space=\"default\">Smith and co</w:t></w:r>"), {{"John Smith", "[N]"}},
       p(tp("Dear [N]") + "<w:r><w:t xml:space=\"preserve\"> and co</w:t></w:r>"), "Dear [N] and co\n"},
      {"a new text with blanks at its edges", p(t("John met Ann")), {{"John", " X"}, {"Ann", "Y "}},
       p("<w:r><w:t xml:space=\"preserve\"> X met Y </w:t></w:r>"), " X met Y \n"},
      {"blanks the element had trimmed away go", p("<w:r><w:t>  John Smith, hi  </w:t></w:r>") + p(tp("x")),
       {{"John Smith", " Name"}}, p("<w:r><w:t xml:space=\"preserve\"> Name, hi</w:t></w:r>") + p(tp("x")),
       " Name, hi\nx\n"},
      {"one stretch deletes the start, the next puts a blank there",
       p(tp("\u738b ") + t("\u5c0f\u660e\u5148\u751f was")), {{"\u738b \u5c0f\u660e", "[A]"}, {"\u5148\u751f", " B"}},
       p(tp("[A]") + "<w:r><w:t xml:space=\"preserve\"> B was</w:t></w:r>"), "[A] B was\n"},
      {"no blank at an edge: nothing changes but the text", p(t("John Smith")) + p(tp("Dear ") + t("John")),
       {{"John Smith", "[N]"}, {"John", "[J]"}}, p(t("[N]")) + p(tp("Dear ") + t("[J]")), "[N]\nDear [J]\n"},
  });
}

// Word writes a text box twice: the shape (mc:Choice Requires="wps") and a
// VML fallback. The review reads one, on lines of its own; the export
// replaces in both.
std::string text_box(const std::string& box) {
  // The same box content appears twice, once under mc:Choice as the shape and once under
  // mc:Fallback as the VML textbox. The cases expect both copies to be replaced, while the reading
  // shows the box once.
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" distB=\"0\" "
         "simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
         "<wp:docPr id=\"1\" name=\"Text Box 1\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr txBox=\"1\"/>"
         "<wps:txbx><w:txbxContent>" + box + "</w:txbxContent></wps:txbx><wps:bodyPr rot=\"0\" wrap=\"square\"/>"
         "</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>"
         "<v:shape id=\"Text Box 1\" type=\"#_x0000_t202\" style=\"position:absolute\"><v:textbox><w:txbxContent>" + box +
         "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

TEST(DocxSearch, TextBoxesAndMovesAreReadOnceAndReplacedEverywhere) {
  // The address is the whole text of the box paragraph, and done is what the paragraph must become
  // in both copies.
  const std::string box = p(t("lukasz.zolkiewski@example.pl"));
  const std::string done = p(t("[EMAIL]"));
  // kHead declares w14 but not cx1, so this choice requires a prefix that is not bound. The case
  // expects the fallback to be read ("picture of [N]"), with both branches still replaced.
  const std::string choice = "<mc:AlternateContent><mc:Choice Requires=\"w14 cx1\">" + t("chart Ann") +
                             "</mc:Choice><mc:Fallback>" + t("picture of Ann") + "</mc:Fallback></mc:AlternateContent>";
  // The box's text is read on a line of its own inside the anchor's paragraph: "Reply
  // to\n[EMAIL]\n or call.\n". In the move case, the moveFrom paragraph reads as an empty line
  // because moved-from text is read like deleted text, yet it is still replaced. The moveTo copy
  // is read once.
  check({
      {"a text box in the anchor's paragraph", p(tp("Reply to") + text_box(box) + tp(" or call.")),
       {{"lukasz.zolkiewski@example.pl", "[EMAIL]"}}, p(tp("Reply to") + text_box(done) + tp(" or call.")),
       "Reply to\n[EMAIL]\n or call.\n"},
      {"a text box that begins a paragraph", p(text_box(box) + t("After")),
       {{"lukasz.zolkiewski@example.pl", "[EMAIL]"}}, p(text_box(done) + t("After")), "[EMAIL]\nAfter\n"},
      {"a choice whose prefixes are not all known: the fallback is read",
       p(choice), {{"Ann", "[N]"}},
       p("<mc:AlternateContent><mc:Choice Requires=\"w14 cx1\">" + t("chart [N]") + "</mc:Choice><mc:Fallback>" +
         t("picture of [N]") + "</mc:Fallback></mc:AlternateContent>"),
       "picture of [N]\n"},
      {"moved text: the old place is read as deleted, the new one once",
       p("<w:moveFromRangeStart w:id=\"1\" w:author=\"A\" w:name=\"move1\"/><w:moveFrom w:id=\"2\" w:author=\"A\">" +
         t("Anna Nowak") + "<w:r><w:tab/></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/>") +
           p(tp("Signed: ") + "<w:moveToRangeStart w:id=\"3\" w:author=\"A\" w:name=\"move1\"/><w:moveTo w:id=\"4\" "
             "w:author=\"A\">" + t("Anna Nowak") + "</w:moveTo><w:moveToRangeEnd w:id=\"3\"/>"),
       {{"Anna Nowak", "[N]"}},
       p("<w:moveFromRangeStart w:id=\"1\" w:author=\"A\" w:name=\"move1\"/><w:moveFrom w:id=\"2\" w:author=\"A\">" +
         t("[N]") + "<w:r><w:tab/></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/>") +
           p(tp("Signed: ") + "<w:moveToRangeStart w:id=\"3\" w:author=\"A\" w:name=\"move1\"/><w:moveTo w:id=\"4\" "
             "w:author=\"A\">" + t("[N]") + "</w:moveTo><w:moveToRangeEnd w:id=\"3\"/>"),
       "\nSigned: [N]\n"},
  });
}

// DrawingML text (a chart's title, a diagram's boxes) keeps the blanks at
// the edges of its runs whatever xml:space says: the namespace decides, not
// the prefix, and only within the element that declares it.
TEST(DocxSearch, DrawingTextKeepsItsBlanks) {
  // This is the transitional DrawingML namespace. The strict-document case declares the other URI
  // inline to show that both are recognised.
  const std::string drawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
  // The drawing prefix is declared on c:rich itself, so its binding holds only inside that
  // element. Outside it, kHead binds "a" to urn:a, and runs there are not drawing text.
  auto rich = [&](const std::string& prefix, const std::string& runs) {
    return "<c:rich xmlns:c=\"urn:c\" xmlns:" + prefix + "=\"" + drawing + "\">" + runs + "</c:rich>";
  };
  // The run's a:t has no xml:space attribute, so any blanks that survive at its edges are kept
  // because of the namespace alone.
  auto r = [](const std::string& prefix, const std::string& text) {
    return "<" + prefix + ":r><" + prefix + ":t>" + text + "</" + prefix + ":t></" + prefix + ":r>";
  };
  // Third case traced: " Alex" and " Kowalczyk " read as " Alex Kowalczyk ". The match starts
  // after the first blank and ends before the last one, leaving " [N]" and " ", which read as "
  // [N] \n". In the last case, the same runs outside c:rich read trimmed as "AlexKowalczyk", so
  // that row finds nothing there.
  check({
      {"a title over two runs", rich("a", "<a:p>" + r("a", "Hours of Alex ") + r("a", "Kowalczyk") + "</a:p>"),
       {{"Alex Kowalczyk", "[N]"}}, rich("a", "<a:p>" + r("a", "Hours of [N]") + r("a", "") + "</a:p>"), "Hours of [N]\n"},
      {"the namespace of strict documents",
       "<c:rich xmlns:c=\"urn:c\" xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"><a:p>" + r("a", "Alex ") +
           r("a", "Kowalczyk") + "</a:p></c:rich>",
       {{"Alex Kowalczyk", "[N]"}},
       "<c:rich xmlns:c=\"urn:c\" xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"><a:p>" + r("a", "[N]") +
           r("a", "") + "</a:p></c:rich>",
       "[N]\n"},
      {"another prefix", rich("d", "<d:p>" + r("d", " Alex") + r("d", " Kowalczyk ") + "</d:p>"),
       {{"Alex Kowalczyk", "[N]"}}, rich("d", "<d:p>" + r("d", " [N]") + r("d", " ") + "</d:p>"), " [N] \n"},
      {"the prefix bound elsewhere, and after the declaring element",
       rich("a", "<a:p>" + r("a", "Ann ") + "</a:p>") + p(r("a", "Alex ") + r("a", "Kowalczyk")),
       {{"Alex Kowalczyk", "[N]"}, {"Ann", "[A]"}},
       rich("a", "<a:p>" + r("a", "[A] ") + "</a:p>") + p(r("a", "Alex ") + r("a", "Kowalczyk")), "[A] \nAlexKowalczyk\n"},
  });
}

// The expected results show what these elements stand for when reading. w:noBreakHyphen reads as
// "-", so the hyphenated name matches across three runs and the hyphen's run is left empty as
// "<w:r></w:r>". w:ptab reads as "\t". w:softHyphen reads as nothing, so a name split around it
// still matches, and the element itself is kept.
TEST(DocxSearch, ElementsThatStandForCharacters) {
  check({
      {"a hyphen that does not break, taken with the name", p(t("Ana Oliveira") + "<w:r><w:noBreakHyphen/></w:r>" + t("Santos")),
       {{"Oliveira-Santos", "[N]"}}, p(t("Ana [N]") + "<w:r></w:r>" + t("")), "Ana [N]\n"},
      {"a positional tab and a soft hyphen",
       p(t("Name") + "<w:r><w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/></w:r>" +
         t("Oli") + "<w:r><w:softHyphen/></w:r>" + t("veira")),
       {{"Oliveira", "[N]"}},
       p(t("Name") + "<w:r><w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/></w:r>" + t("[N]") +
         "<w:r><w:softHyphen/></w:r>" + t("")),
       "Name\t[N]\n"},
  });
}

// Links in field codes are matched as they read decoded; the new text is
// encoded where the link had the text encoded.
TEST(DocxSearch, LinksInFieldCodesAreMatchedDecoded) {
  // Encoded escapes in a link are decoded before matching. The replacement is encoded ("[N]"
  // becomes "%5BN%5D") only where the matched text was encoded, while the \o text gets it plain.
  // "+" counts as a blank only inside the query. A "%" that encodes nothing is matched as written.
  // An escape split across two instrText elements is not decoded, so "a b" finds nothing and the
  // body stays as it was.
  check({
      {"an encoded blank", p(field(" HYPERLINK \"https://intranet.example.org/people/Alex%20Kowalczyk\" ") + t("x")),
       {{"Alex Kowalczyk", "[N]"}},
       p(field(" HYPERLINK \"https://intranet.example.org/people/%5BN%5D\" ") + t("x")), "x\n"},
      {"an encoded at sign", p(field(" HYPERLINK \"mailto:jose.muller%40example.org\" ") +
                                                   field(" HYPERLINK \"mailto:jose.muller%40example.org\" \\o \"jose.muller@example.org\" ")),
       {{"jose.muller@example.org", "[EMAIL]"}},
       p(field(" HYPERLINK \"mailto:%5BEMAIL%5D\" ") + field(" HYPERLINK \"mailto:%5BEMAIL%5D\" \\o \"[EMAIL]\" ")), "\n"},
      {"a plus is a blank in a query only",
       p(field(" HYPERLINK \"https://x.example/?name=Mr+John+Smith&amp;id=1\" \\o \"Mr+John+Smith\" ")),
       {{"Mr John Smith", "[N]"}, {"Mr+John+Smith", "[P]"}},
       p(field(" HYPERLINK \"https://x.example/?name=%5BN%5D&amp;id=1\" \\o \"[P]\" ")), "\n"},
      {"encoded letters and a percent that encodes nothing",
       p(field(" HYPERLINK \"https://x.example/Jos%C3%A9/100%25/50%\" ")), {{"Jos\u00e9", "[N]"}, {"50%", "[Q]"}},
       p(field(" HYPERLINK \"https://x.example/%5BN%5D/100%25/[Q]\" ")), "\n"},
      {"an escape cut by runs stays as it is",
       p("<w:r><w:instrText>HYPERLINK \"a%2</w:instrText></w:r><w:r><w:instrText>0b\"</w:instrText></w:r>"),
       {{"a b", "[N]"}}, p("<w:r><w:instrText>HYPERLINK \"a%2</w:instrText></w:r><w:r><w:instrText>0b\"</w:instrText></w:r>"),
       "\n"},
  });
}

// The expected results show that both forms match each other. When both forms are approved they
// act as one row, and the first one listed gives the replacement, so both occurrences become
// "[D]".
TEST(DocxSearch, ComposedAndDecomposedFormsAreOneText) {
  // composed uses precomposed accented letters, while decomposed writes each base letter followed
  // by its combining mark.
  const std::string composed = "Jos\u00e9 Concei\u00e7\u00e3o", decomposed = "Jose\u0301 Conceic\u0327a\u0303o";
  check({
      {"a decomposed name in the document", p(t(decomposed + " and " + composed)), {{composed, "[N]"}},
       p(t("[N] and [N]")), "[N] and [N]\n"},
      {"a decomposed approved text", p(t(composed)), {{decomposed, "[N]"}}, p(t("[N]")), "[N]\n"},
      {"both forms approved are one row", p(t(composed + ", " + decomposed)), {{decomposed, "[D]"}, {composed, "[C]"}},
       p(t("[D], [D]")), "[D], [D]\n"},
  });
}

}  // namespace
}  // namespace tarnel
