// The entity labels of the span model, in prompt order, and the sizes that
// fix how a page is cut into chunks and scored.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "pipeline/types.hpp"

namespace tarnel {

inline constexpr std::size_t MAX_CHUNK_WORDS = 150;    // words per chunk
inline constexpr std::size_t CHUNK_OVERLAP_WORDS = 20;  // words shared by consecutive chunks
inline constexpr std::size_t MAX_SPAN_WIDTH = 12;      // span widths 1..12 words
inline constexpr float SPAN_THRESHOLD = 0.5f;           // lowest kept score, inclusive
// A chunk whose prompt would hold more tokens than this is skipped: one long
// space-free run (an encoded blob) must not grow the model's input unbounded.
inline constexpr std::size_t MAX_PROMPT_TOKENS = 8192;

struct GlinerLabel {
  std::string_view text;
  PiiCategory category;
};

inline constexpr std::size_t GLINER_LABEL_COUNT = 10;

inline constexpr std::array<GlinerLabel, GLINER_LABEL_COUNT> GLINER_LABELS{{
    {"person", PiiCategory::PersonName},
    {"email", PiiCategory::Email},
    {"phone number", PiiCategory::PhoneNumber},
    {"address", PiiCategory::Address},
    {"date of birth", PiiCategory::DateOfBirth},
    {"company", PiiCategory::CompanyName},
    {"social security number", PiiCategory::SocialSecurityNumber},
    {"bank account", PiiCategory::BankAccount},
    {"credit card", PiiCategory::CreditCard},
    {"medical record number", PiiCategory::MedicalRecordNumber},
}};

}  // namespace tarnel
