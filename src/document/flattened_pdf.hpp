// The flattened export: a new PDF 1.5 with one page per JPEG image, each
// image stretched over its whole page. Nothing of the source document
// reaches the file.
//
// Objects, for n images (generation 0, keys in this order):
//   1        page tree   /Type /Pages /Count n /Kids [...]
//   4k+2     image k     /Type /XObject /Subtype /Image /Width /Height
//                        /ColorSpace /DeviceRGB /BitsPerComponent 8
//                        /Filter /DCTDecode /Length, data: the JPEG bytes
//   4k+3     content k   /Length, data "q\nW 0 0 H 0 0 cm\n/Img0 Do\nQ"
//   4k+4     resources k /XObject << /Img0 (4k+2) 0 R >>
//   4k+5     page k      /Type /Page /Parent 1 0 R /MediaBox [0 0 W H]
//                        /Contents (4k+3) 0 R /Resources (4k+4) 0 R
//   4n+2     catalog     /Type /Catalog /Pages 1 0 R
// then a classic cross-reference table and the trailer /Root /Size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

// One page image after base64 decoding.
struct DecodedPageImage {
  std::vector<std::uint8_t> jpeg;  // written unchanged, never decoded or checked
  std::uint32_t width = 0;         // pixels, written unchanged
  std::uint32_t height = 0;
  double page_width = 0.0;         // points; written as 32-bit reals
  double page_height = 0.0;
};

// One page image as the writer borrows it from where it lives.
struct PageImageView {
  std::span<const std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double page_width = 0.0;
  double page_height = 0.0;
};

// Writes the PDF to `output`, creating the file (or replacing one) only once
// every object is laid out; the JPEG bytes go from `pages` straight to the
// file, so no second copy of them is made. Failure:
// "Failed to save flattened PDF: {os error}"; a file written part-way stays.
Status write_flattened_pdf_views(std::span<const PageImageView> pages, const std::filesystem::path& output);
// The same over images held here.
Status write_flattened_pdf(const std::vector<DecodedPageImage>& pages,
                           const std::filesystem::path& output);

}  // namespace tarnel
