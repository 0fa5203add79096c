// A file written once from start to end, every write and the close checked.
//
// Export files hold personal data until the user moves them, so a file this
// creates (or replaces) is readable and writable by its owner only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

class OutputFile {
 public:
  // Creates the file, or empties an existing one. Failure: the OS error text.
  static Result<OutputFile> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // closes without a check when close() was not called

  // Small pieces are gathered in a buffer, large ones go straight through.
  Status write(std::string_view bytes);
  Status write(std::span<const std::uint8_t> bytes);
  // Flushes and closes; a failure of either is reported.
  Status close();

 private:
  explicit OutputFile(int fd);
  Status flush();
  Status write_all(const char* data, std::size_t size);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tarnel
