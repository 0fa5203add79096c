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

std::vector<Detection> rule_layers_checked(std::string_view text, std::uint32_t page,
                                           const std::vector<std::string>& codes) {
  // Search scratch space is reused by the pages that one thread scans: it
  // holds no result, only the engine's match data and JIT stack.
  thread_local MatchScratch scratch;
  const PatternSet set = build_pattern_set(codes);
  std::vector<Detection> findings = run_regex_layer_checked(set, text, page, scratch);
  const HeuristicScanner scanner = HeuristicScanner::create();
  std::vector<Detection> heuristic = scanner.scan_checked(text, page, spans_of(findings), scratch);
  findings.insert(findings.end(), std::make_move_iterator(heuristic.begin()),
                  std::make_move_iterator(heuristic.end()));
  return findings;
}

}  // namespace

std::vector<Detection> run_rule_layers(std::string_view text, std::uint32_t page,
                                       const std::vector<std::string>& codes) {
  const ScanText scan_text = prepare_scan_text(text);
  std::vector<Detection> findings = rule_layers_checked(scan_text.view(), page, codes);
  if (!scan_text.valid) restore_original_text(findings, text);
  return findings;
}

std::vector<Detection> detect_page(std::string_view text, std::uint32_t page, const std::vector<std::string>& codes,
                                   const EntityModel* model, const LlmProgressCallback* progress) {
  std::vector<Detection> findings = run_rule_layers(text, page, codes);
  if (model != nullptr) {
    std::vector<Detection> llm = model->scan_page(text, page, spans_of(findings), progress);
    findings.insert(findings.end(), std::make_move_iterator(llm.begin()), std::make_move_iterator(llm.end()));
  }
  sort_by_start(findings);
  return findings;
}

}  // namespace tarnel
