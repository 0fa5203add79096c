// A stand-in upload for the benchmarks: a PDF that opens (the upload checks
// it through the PDF library, page tree included), of `pages` pages with
// about 3 KB of content each. The scans read the page texts of their
// requests, not the file, so only its size and that it opens matter.
#pragma once

#include <string>

namespace tarnel_bench {

std::string stand_in_pdf(int pages);

}  // namespace tarnel_bench
