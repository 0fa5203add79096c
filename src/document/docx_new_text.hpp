// How an export's new text (a replacement label) is made fit for the place
// it is written: without the control characters XML 1.0 forbids, and
// percent-encoded where the link it replaces a text of was encoded.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// Every byte but letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);

// The text without the control characters XML 1.0 forbids even as
// references (they would make the part unreadable); tab, LF and CR stay.
std::string without_forbidden_controls(std::string_view text);

}  // namespace tarnel
