// Records that cross the command bridge without being database rows:
// RedactionRect and PageImageData come in from the user interface, LlmStatus
// goes out. Their JSON forms are read and written beside the dispatcher
// (lib/bridge_json.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

// A rectangle in PDF user space (y grows upwards) on a 0-based page.
struct RedactionRect {
  std::uint32_t page = 0;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<std::string> replacement;
  std::optional<std::string> category;  // any text is accepted
};

// One page image rendered by the user interface; field names are its keys.
struct PageImageData {
  std::string jpegBase64;
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // pixels
  double pageWidth = 0.0;    // PDF units
  double pageHeight = 0.0;
};

// The entity model's state as llm_status reports it.
struct LlmStatus {
  bool available = false;
  bool enabled = false;
  bool downloading = false;
  double downloadProgress = 0.0;
  bool loaded = false;
  std::string device;  // "CPU", or "N/A" when no model is held
  // The last download's failure until the next download starts; its key is
  // written only when there is one.
  std::optional<std::string> downloadError;
};

}  // namespace tarnel
