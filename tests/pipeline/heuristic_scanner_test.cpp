#include "pipeline/heuristic_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

TEST(HeuristicScanner, ParticlesAndNonNames) {
  struct Particle {
    std::string word;
    bool not_particle;
  };
  const Particle particles[] = {{"de", false},   {"DE", false},    {"Van", false},  {"dos", false},
                                {"Del", false},  {"Silva", true},  {"dé", true},    {"", true},
                                {"d\xC3\xA9", true}, {"dose", true}};
  for (const Particle& p : particles) EXPECT_EQ(is_not_name_particle(p.word), p.not_particle) << p.word;

  const HeuristicScanner scanner = HeuristicScanner::create();
  struct NonName {
    std::string text;
    bool non_name;
  };
  const NonName cases[] = {
      {"Oak Street", true},                                  // a listed phrase
      {"oak street", false},                                 // phrases and stop words are case-sensitive
      {"The Company", true},                                 // only stop words
      {"", true},                                            // no word at all
      {"Net Proceeds Smith", true},                          // a fragment, lower-cased
      {"ESTADO DE S\xC3\x83O PAULO Silva", true},            // full lower-casing of "Ã"
      {"John Smith", false},
      {"Bank Smith", false},
  };
  for (const NonName& c : cases) EXPECT_EQ(is_non_name(scanner, c.text), c.non_name) << c.text;
}

TEST(HeuristicScanner, AddingANameChecksInOrderAndRecordsTheSpan) {
  const HeuristicScanner scanner = HeuristicScanner::create();
  struct Case {
    std::string text;
    std::uint64_t start, end;
    bool recorded;
  };
  const Case cases[] = {
      {"John Smith", 30, 40, true},
      {"John Smith", 15, 25, true},         // touches [10, 15) only
      {"John Smith", 12, 22, false},        // overlaps [10, 15)
      {"John\nSmith", 30, 40, false},       // a line break
      {"John Smith LLC", 30, 44, false},    // a company suffix
      {"John de", 30, 37, false},           // one name word after the particle
      {"John x", 30, 36, false},            // a name word of one byte
      {"John smith", 30, 40, false},        // no capital first letter
      {"Jos\xC3\xA9 \xC3\x89lan", 30, 41, true},  // non-ASCII capital
  };
  for (const Case& c : cases) {
    std::vector<Detection> findings;
    SpanIndex spans(TakenSpans{{10, 15}});
    add_person_name(scanner, c.text, c.start, c.end, 2, 0.5, findings, spans);
    ASSERT_EQ(findings.size(), c.recorded ? 1u : 0u) << c.text;
    // Only a recorded candidate adds its span (nothing else lies past 20).
    EXPECT_EQ(spans.overlaps(c.start, c.end), c.recorded || c.start < 15) << c.text;
    EXPECT_EQ(spans.overlaps(22, 100), c.recorded && c.end > 22) << c.text;
    if (c.recorded) {
      EXPECT_EQ(findings[0].original_text, c.text);
      EXPECT_EQ(findings[0].replacement, "[REDACTED NAME]");
      EXPECT_EQ(findings[0].detection_layer, "heuristic");
      EXPECT_EQ(findings[0].confidence, 0.5);
    }
  }
}

TEST(HeuristicScanner, SpansPassedInAreRefusedAndLeftAsTheyWere) {
  const HeuristicScanner scanner = HeuristicScanner::create();
  const std::string text = "Pedro da Silva, Director\nAcme Holdings";
  const TakenSpans taken = {{0, 5}};
  const auto found = scanner.scan(text, 0, taken);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].original_text, "Acme Holdings");
  EXPECT_EQ(taken, (TakenSpans{{0, 5}}));
  EXPECT_TRUE(scanner.scan("all lower case, no names here", 0, {}).empty());
}

}  // namespace
}  // namespace tarnel
