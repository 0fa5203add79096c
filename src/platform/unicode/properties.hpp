// Unicode character properties, from ICU's character database.
#pragma once

namespace tarnel {

// White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (25 code points).
// U+180E, U+200B and U+FEFF are not White_Space.
bool is_white_space(char32_t code_point);

// The Uppercase and Lowercase properties (derived: they include Other_Uppercase
// and Other_Lowercase, e.g. U+2160 ROMAN NUMERAL ONE is Uppercase, U+00AA
// and U+02B0 are Lowercase).
bool is_uppercase(char32_t code_point);
bool is_lowercase(char32_t code_point);

}  // namespace tarnel
