#include "pipeline/detect.hpp"

#include "pipeline/heuristic_scanner.hpp"
#include "pipeline/ordering.hpp"
#include "pipeline/pattern_set.hpp"
#include "pipeline/regex_layer.hpp"
#include "pipeline/scan_text.hpp"
#include "pipeline/spans.hpp"

namespace tarnel {

namespace {

TakenSpans spans_of(const std::vector<Detection>& findings) {
  TakenSpans spans;
  spans.reserve(findings.size());
  for (const Detection& d : findings) spans.emplace_back(d.start_offset, d.end_offset);
  return spans;
}

// Merges `later` into `findings` (ordered by start) as one list
// ordered by start, where a finding of `findings` comes before one of
// `later` with the same start: the order a stable sort of the two lists one
// after the other gives. The merge runs from the back, in place, into the
// room the regex layer keeps for it.
void merge_by_start(std::vector<Detection>& findings, std::vector<Detection> later) {
  sort_by_start(later);
  if (later.empty()) return;
  std::size_t i = findings.size(), j = later.size();
  findings.resize(i + j);
  for (std::size_t k = i + j; j > 0; --k) {
    if (i > 0 && findings[i - 1].start_offset > later[j - 1].start_offset) {
      findings[k - 1] = std::move(findings[--i]);
    } else {
      findings[k - 1] = std::move(later[--j]);
    }
  }
}

// The two rule layers' findings, each list as its layer gives it.
struct RuleFindings {
  std::vector<Detection> regex, heuristic;
};

RuleFindings rule_layers_checked(std::string_view text, std::uint32_t page, const std::vector<std::string>& codes) {
  // Search scratch space is reused by the pages that one thread scans: it
  // holds no result, only the engine's match data and JIT stack.
  thread_local MatchScratch scratch;
  const PatternSet set = build_pattern_set(codes);
  RuleFindings found;
  found.regex = run_regex_layer_checked(set, text, page, scratch);
  const HeuristicScanner scanner = HeuristicScanner::create();
  found.heuristic = scanner.scan_checked(text, page, spans_of(found.regex), scratch);
  return found;
}

RuleFindings rule_layers(std::string_view text, std::uint32_t page, const std::vector<std::string>& codes) {
  const ScanText scan_text = prepare_scan_text(text);
  RuleFindings found = rule_layers_checked(scan_text.view(), page, codes);
  if (!scan_text.valid) {
    restore_original_text(found.regex, text);
    restore_original_text(found.heuristic, text);
  }
  return found;
}

}  // namespace

std::vector<Detection> run_rule_layers(std::string_view text, std::uint32_t page,
                                       const std::vector<std::string>& codes) {
  RuleFindings found = rule_layers(text, page, codes);
  std::vector<Detection> findings = std::move(found.regex);
  findings.insert(findings.end(), std::make_move_iterator(found.heuristic.begin()),
                  std::make_move_iterator(found.heuristic.end()));
  return findings;
}

std::vector<Detection> detect_page(std::string_view text, std::uint32_t page, const std::vector<std::string>& codes,
                                   const EntityModel* model, const LlmProgressCallback* progress,
                                   std::stop_token stop) {
  RuleFindings found = rule_layers(text, page, codes);
  std::vector<Detection> findings = std::move(found.regex);
  merge_by_start(findings, std::move(found.heuristic));
  if (model != nullptr) {
    std::vector<Detection> llm = model->scan_page(text, page, spans_of(findings), progress, stop);
    findings.insert(findings.end(), std::make_move_iterator(llm.begin()), std::make_move_iterator(llm.end()));
  }
  // Stable: the rule layers' findings are in order already, and an equal
  // start keeps the order regex, heuristic, model.
  sort_by_start(findings);
  return findings;
}

}  // namespace tarnel
