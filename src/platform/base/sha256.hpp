// SHA-256 through OpenSSL's EVP interface, written as 64 lower-case hex
// digits. Input is fed in chunks, so a file is hashed without loading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

// An incremental hash: update() any number of times, then finish_hex() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest in hex, or the library's failure.
  Result<std::string> finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes);
Result<std::string> sha256_hex(std::string_view bytes);

// Hash of a file's contents; a read failure gives the OS error text
// ("No such file or directory (os error 2)").
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace tarnel
