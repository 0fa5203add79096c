// One scan per document across every instance on a data folder. The claim
// is a lock of one byte of DATA_DIR/scans.lock, placed by the document's id:
// an instance on the same folder sees it at once, and it goes with the
// descriptor however the scan ends (a kill -9 included), so a cut-off scan
// never keeps its document claimed.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/fd.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// A claim held until destroyed; empty when another scan holds the document.
struct ScanClaim {
  Fd fd;
  bool held() const { return static_cast<bool>(fd); }
};

// Takes the document's claim without waiting. Fails only when the lock file
// cannot be opened or locked for another reason than a holder.
Result<ScanClaim> claim_scan(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tarnel
