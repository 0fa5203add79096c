/*
 * Incremental SHA-256 over an OpenSSL EVP context kept in a private State. update() feeds bytes in
 * slices of at most 1 MiB, and finish_hex() finalizes once and renders the digest as lower-case
 * hex. A failure at any step sets a sticky flag, so later updates do nothing and finish_hex()
 * reports an error rather than a digest of partial input. sha256_file_hex reads through one 1 MiB
 * buffer, so memory stays bounded whatever the file size.
 */
#include "platform/base/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/fd.hpp"
#include "platform/base/os_error.hpp"

namespace tarnel {

namespace {
constexpr std::size_t CHUNK = 1 << 20;
}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // A null context or a failed init marks the hasher failed at once; the error surfaces only at
  // finish_hex().
  state_->failed = state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1;
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_->failed) return;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Example: 2.5 MiB of input goes in as slices of 1 MiB, 1 MiB and 0.5 MiB.
    const std::size_t n = std::min(CHUNK, bytes.size() - at);
    if (EVP_DigestUpdate(state_->ctx, bytes.data() + at, n) != 1) {
      state_->failed = true;
      return;
    }
    at += n;
  }
}

void Sha256::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (state_->failed || EVP_DigestFinal_ex(state_->ctx, digest, &len) != 1) {
    state_->failed = true;
    return fail("SHA-256 computation failed");
  }
  state_->failed = true;  // a context is good for one digest
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte gives two digits, high nibble first: 0xa7 becomes "a7".
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

Result<std::string> sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  Result<Fd> fd = open_fd(path, O_RDONLY);
  if (!fd) return fd.take_error();
  Sha256 h;
  std::vector<std::uint8_t> buf(CHUNK);
  for (;;) {
    Result<std::size_t> n = read_some(fd->get(), buf.data(), buf.size());
    if (!n) return n.take_error();
    // A read of zero bytes is end of file; a read error returns the OS text and the hash is never
    // finished.
    if (*n == 0) break;
    h.update(std::span<const std::uint8_t>(buf.data(), *n));
  }
  return h.finish_hex();
}

}  // namespace tarnel
