// Reading one command's arguments by key from its JSON argument object.
//
// Every refusal is the whole argument error the caller sees:
//   "invalid args `{key}` for command `{command}`: {cause}"
// with the cause "command {command} missing required key {key}", the bytes
// payload text, or the JSON reader's "invalid type/value" text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/document_commands.hpp"
#include "lib/bridge_json.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

class ArgReader {
 public:
  // `args_json` is parsed at once; a repeated key keeps its last value. Text
  // that is not JSON, or JSON that is not an object, holds no keys.
  ArgReader(std::string_view command, std::string_view args_json, bool bytes_payload);
  // Takes the text over and releases it once parsed. With `decode_images`,
  // each "jpegBase64" text of the "pages" array is decoded while the text is
  // read and left empty in the parsed value, so a large export never holds
  // its images as request text, parsed text and bytes at once; where the
  // text allows, the images are decoded over the request text itself, which
  // is then kept with them.
  ArgReader(std::string_view command, std::string&& args_json, bool bytes_payload, bool decode_images = false);

  Result<std::string> text(std::string_view key) const;
  // Absent and null both give none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int32_t> i32(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::vector<RedactionRect>> redaction_rects(std::string_view key) const;
  // Moves the images' base64 texts out of the parsed arguments, so a large
  // export holds each image once.
  Result<std::vector<PageImageData>> take_page_images(std::string_view key);
  // The images decoded while reading, by element index of "pages" (none
  // where the element held no string to decode), with what holds them.
  PredecodedImages take_decoded_images();
  // JPEG bytes the page sent ahead, by element index of "pages": where one
  // was sent, it is that page's image (the page leaves its text empty).
  void take_sent_ahead(StagedBytes parts) { sent_ahead_ = std::move(parts); }

 private:
  // The value under `key`, or the missing-key / bytes-payload error.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  Error wrap(std::string_view key, const std::string& cause) const;

  std::string command_;
  bool bytes_payload_;
  std::optional<std::string> parse_error_;
  nlohmann::json args_;
  std::vector<std::optional<Result<std::vector<std::uint8_t>>>> decoded_;  // read by the callback
  PredecodedImages lifted_;  // or decoded over the request text
  StagedBytes sent_ahead_;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

}  // namespace tarnel
