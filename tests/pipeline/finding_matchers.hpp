// Compact expectations for detection tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/types.hpp"

namespace tarnel::testing_support {

// One expected finding; expect_findings compares it field by field with the Detection at the same
// index of the found list.
struct Expected {
  PiiCategory category;
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
  std::string layer;
  double confidence = -1;  // not checked when negative
};

inline std::string describe(const std::vector<Detection>& found) {
  std::ostringstream out;
  for (const Detection& d : found) {
    out << "  {" << category_name(d.category) << ", \"" << d.original_text << "\", " << d.start_offset << ", "
        << d.end_offset << ", " << d.detection_layer << ", " << d.confidence << "}\n";
  }
  return out.str();
}

// Passes only when both lists have the same length and each pair agrees in category, text, both
// offsets and layer, so findings must come in the expected order; on failure the label and every
// found finding are printed.
inline void expect_findings(const std::vector<Detection>& found, const std::vector<Expected>& expected,
                            const std::string& label) {
  bool same = found.size() == expected.size();
  for (std::size_t i = 0; same && i < found.size(); ++i) {
    const Detection& d = found[i];
    const Expected& e = expected[i];
    // Confidence is compared with ==, so an expected value must be exactly the double the detector
    // stores, such as 0.9.
    same = d.category == e.category && d.original_text == e.text && d.start_offset == e.start &&
           d.end_offset == e.end && d.detection_layer == e.layer && (e.confidence < 0 || d.confidence == e.confidence);
  }
  EXPECT_TRUE(same) << label << "\nfound:\n" << describe(found);
}

}  // namespace tarnel::testing_support
