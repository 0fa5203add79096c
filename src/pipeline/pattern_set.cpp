/*
 * Builds a page's pattern list in three steps: the global set, then the set of each recognised
 * code in the order the codes are given, then one stable sort by priority. Equal priorities keep
 * that assembly order.
 */
#include "pipeline/pattern_set.hpp"

#include <algorithm>

#include "pipeline/patterns/br.hpp"
#include "pipeline/patterns/de.hpp"
#include "pipeline/patterns/eu.hpp"
#include "pipeline/patterns/global.hpp"
#include "pipeline/patterns/us.hpp"

namespace tarnel {

void sort_by_priority_desc(std::vector<PiiPattern>& patterns) {
  // Stability matters because priority ties are common: the global Email and a later "br"
  // NationalId, both at 10, stay in the order they were appended.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const PiiPattern& a, const PiiPattern& b) { return a.priority > b.priority; });
}

PatternSet build_pattern_set(const std::vector<std::string>& codes) {
  PatternSet set;
  set.patterns = global_patterns();
  for (const std::string& code : codes) {
    std::vector<PiiPattern> extra;
    if (code == "us") {
      extra = us_patterns();
    } else if (code == "eu") {
      extra = eu_patterns();
    } else if (code == "br") {
      extra = br_patterns();
    } else if (code == "de") {
      extra = de_patterns();
    }
    // An unrecognised code leaves `extra` empty, so this insert adds nothing.
    set.patterns.insert(set.patterns.end(), extra.begin(), extra.end());
  }
  sort_by_priority_desc(set.patterns);
  return set;
}

}  // namespace tarnel
