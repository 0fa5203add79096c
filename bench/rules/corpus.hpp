// Generated pages for the rule-layer benchmark: realistic contract, invoice
// and letter pages in four languages, and inputs that make a backtracking
// engine slow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::bench {

// `count` pages of about 3 KB each, the same for the same seed.
std::vector<std::string> realistic_pages(std::size_t count, std::uint32_t seed);

struct NamedPage {
  std::string name;
  std::string text;
};

// Pages of about `bytes` bytes each, built to provoke backtracking.
std::vector<NamedPage> pathological_pages(std::size_t bytes);

}  // namespace tarnel::bench
