// bench_e2e --long-pages [MiB] [order|emails|docx]: long single pages
// through the dispatcher (see long_pages.cpp); the DOCX main part is MiB
// large (64 by default); a case name runs that case alone.
#pragma once

#include <cstddef>
#include <string>

int run_long_pages(std::size_t docx_mib, const std::string& only);
