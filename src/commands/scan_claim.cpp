#include "commands/scan_claim.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>

#include "platform/base/data_layout.hpp"
#include "platform/base/os_error.hpp"

namespace tarnel {

namespace {

// Where the id's byte lies: 62 bits of its FNV-1a hash, so two ids share a
// byte (and refuse each other's scan) only by a negligible chance.
off_t claim_offset(std::string_view id) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : id) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<off_t>(h >> 2);
}

}  // namespace

Result<ScanClaim> claim_scan(const std::filesystem::path& data_dir, std::string_view id) {
  auto opened = open_fd(scan_lock_file(data_dir), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) return fail("Failed to claim the scan: " + opened.error());
  // An open-file-description lock: it belongs to this descriptor, not to
  // the process, so two scans in one process exclude each other too, and
  // closing another descriptor of the file does not drop it.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = claim_offset(id);
  range.l_len = 1;
  for (;;) {
    if (::fcntl(opened->get(), F_OFD_SETLK, &range) == 0) return ScanClaim{std::move(*opened)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return ScanClaim{};
    return fail("Failed to claim the scan: " + last_os_error_text());
  }
}

}  // namespace tarnel
