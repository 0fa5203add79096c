/*
 * Defines Tokenizer over an empty TokenizerData: encode and tokenizer_from_json always fail with
 * "tokenizer not built yet", token_to_id always returns nothing, and the constructor only stores
 * the pointer.
 */
#include "platform/tokenizer/tokenizer.hpp"

namespace tarnel {

struct TokenizerData {};

Tokenizer::Tokenizer(std::shared_ptr<const TokenizerData> data) : data_(std::move(data)) {}

Result<std::vector<uint32_t>> Tokenizer::encode(std::string_view) const {
  return fail("tokenizer not built yet");
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view) const { return std::nullopt; }

Result<Tokenizer> tokenizer_from_json(std::string_view) { return fail("tokenizer not built yet"); }

}  // namespace tarnel
