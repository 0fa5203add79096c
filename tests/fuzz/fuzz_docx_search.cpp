// The streaming DOCX search against its plain model: the input's bytes are
// the choices of the generator (search_model.hpp), which writes a part and
// its rows; any difference between what the part reads after the
// redaction and what the model says is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "search_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnel::test::Choices choices(std::span<const std::uint8_t>(data, size));
  const tarnel::test::SearchCase c = tarnel::test::generate_search_case(choices);
  const std::string problem = tarnel::test::check_search_case(c);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
