// The in-memory steps of the overlay export, apart from loading and saving,
// so the objects it adds can be inspected before the writer renumbers them.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pipeline/bridge_records.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// The encoded overlay operations for the rectangles of one page, in input
// order (without the leading "Q\n" of the overlay stream).
std::string overlay_operations(const std::vector<const RedactionRect*>& rects, bool text_replace);

// Adds the label font (label mode), the opening and the overlay stream of
// every page that has rectangles, and sets its Contents. Catches the
// library's exceptions.
Status overlay_pages(QPDF& pdf, const std::vector<RedactionRect>& rects, bool text_replace);

}  // namespace tarnel
