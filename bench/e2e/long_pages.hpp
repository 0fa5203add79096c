// bench_e2e --long-pages [MiB]: long single pages through the dispatcher
// (see long_pages.cpp); the DOCX main part is MiB large (64 by default).
#pragma once

#include <cstddef>

int run_long_pages(std::size_t docx_mib);
