/*
 * Property tests for detect_page over random multilingual pages built from fixed sentences plus
 * mutated text. The first test runs 400 seeded pages through the rule layers alone, with no model
 * and no callback, and checks what must hold for any text: findings ordered and disjoint, on
 * character boundaries, equal to the page bytes they cover, tagged with the page number, from the
 * regex or heuristic layer, and with confidence in (0, 0.95]. The second works out each page's
 * findings on one thread, then has four threads redo all pages at once and expects the same
 * summaries, so state shared across calls must not change results.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generated_text.hpp"
#include "pipeline/detect.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

// Pages in English, Portuguese, Spanish and German with personal data, cut
// and mixed with edge characters at random.
std::string multilingual_page(std::mt19937& rng) {
  // Static, so built once; escapes are split into separate literals where a hex digit follows,
  // since a hex escape would otherwise swallow the next letter, as "\xAD" "a" shows.
  static const std::vector<std::string_view> sentences = {
      "This Agreement is made between Acme Holdings LLC and John Smith, Director.\n",
      "Invoice to Maria Lopez, ana.lopez@example.com, phone +1 555-123-4567, due March 5th, 2024.\n",
      "Pelo presente, Construtora Horizonte Ltda, CNPJ 12.345.678/0001-90, com sede na Rua Augusta, 123, "
      "S\xC3\xA3o Paulo, representada por seu diretor Jo\xC3\xA3o da Silva Santos, CPF 123.456.789-09.\n",
      "En Madrid, a 01/02/2020, comparecen Sof\xC3\xAD" "a Garc\xC3\xAD" "a y Sol y Mar S.A. por EUR 1.200,50.\n",
      "Zwischen Nordlicht GmbH und Herrn J\xC3\xBCrgen M\xC3\xBCller, Steuernummer 12 345 67890, IBAN "
      "DE89370400440532013000.\n",
      "SSN 123-45-6789; card 4111111111111111; server 192.168.1.1; https://example.org/x?y=1,\n",
      "Signed by Bank Smith\nShareholder\n", "Pedro da Silva \xE2\x80\x93 25%\n", "Carlos dos Santos\n",
      "\xC3\x89" "\xC3\xA9" "\xC3\xA9 \xE2\x82\xAC 10 \xF0\x9F\x98\x80 \xD9\xA5\xD9\xA5 \xE1\xA0\x8E\n",
  };
  std::string page;
  // One to twelve sentences, about one in three followed by mutated text.
  const std::size_t n = 1 + rng() % 12;
  for (std::size_t i = 0; i < n; ++i) {
    page += sentences[rng() % sentences.size()];
    if (rng() % 3 == 0) page += testing_support::mutated_text(rng, 2);
  }
  return page;
}

TEST(DetectPageProperties, FindingsAreOrderedDisjointAndTrueToTheText) {
  const std::vector<std::string> codes = {"global", "us", "eu", "br", "de"};
  const std::set<std::string> layers = {"regex", "heuristic"};
  // A fixed seed makes every run see the same pages, and PrintToString shows a failing page with
  // its bytes escaped.
  std::mt19937 rng(2024);
  std::size_t total = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string page = multilingual_page(rng);
    const auto found = detect_page(page, static_cast<std::uint32_t>(i), codes, nullptr, nullptr);
    total += found.size();
    for (std::size_t k = 0; k < found.size(); ++k) {
      const Detection& d = found[k];
      ASSERT_LT(d.start_offset, d.end_offset);
      ASSERT_LE(d.end_offset, page.size());
      if (k > 0) {
        // Starts strictly increase and each end is at or before the next start: findings may touch
        // but never overlap.
        ASSERT_LT(found[k - 1].start_offset, d.start_offset) << testing::PrintToString(page);
        ASSERT_LE(found[k - 1].end_offset, d.start_offset) << testing::PrintToString(page);
      }
      // Neither offset may split a multi-byte character, which the non-ASCII sentences and mutated
      // text put to the test.
      EXPECT_TRUE(is_char_boundary(page, d.start_offset) && is_char_boundary(page, d.end_offset));
      EXPECT_EQ(d.original_text, page.substr(d.start_offset, d.end_offset - d.start_offset));
      EXPECT_EQ(d.page, static_cast<std::uint32_t>(i));
      EXPECT_EQ(layers.count(d.detection_layer), 1u);
      EXPECT_GT(d.confidence, 0.0);
      EXPECT_LE(d.confidence, 0.95);
    }
  }
  // A floor on the total keeps the checks from passing because nothing was found.
  EXPECT_GT(total, 2000u);
}

// What a finding says, without its random id.
std::string summary(const std::vector<Detection>& found) {
  // The id is random, so only offsets, category name and layer are compared.
  std::string out;
  for (const Detection& d : found) {
    out += std::to_string(d.start_offset) + "-" + std::to_string(d.end_offset) + ":" +
           std::string(category_name_view(d.category)) + ":" + d.detection_layer + ";";
  }
  return out;
}

TEST(DetectPageProperties, ThreadsShareTheCompiledPatternsSafely) {
  const std::vector<std::string> codes = {"global", "us", "eu", "br", "de"};
  std::mt19937 rng(99);
  std::vector<std::string> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(multilingual_page(rng));
  std::vector<std::string> expected;
  // The expected summaries come from this thread before any other starts.
  for (const std::string& page : pages) expected.push_back(summary(detect_page(page, 0, codes, nullptr, nullptr)));

  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // t is captured by value so each thread appends only to its own vector; pages and codes are
    // only read.
    threads.emplace_back([&, t] {
      for (const std::string& page : pages) got[t].push_back(summary(detect_page(page, 0, codes, nullptr, nullptr)));
    });
  }
  // Joining before comparing makes every thread's writes to got visible here.
  for (std::thread& thread : threads) thread.join();
  for (const auto& results : got) EXPECT_EQ(results, expected);
}

}  // namespace
}  // namespace tarnel
