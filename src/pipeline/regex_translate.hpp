// Rewriting of pattern texts for the regex engine.
//
// The patterns are written for an engine in which \s is Unicode White_Space
// and \w, \b follow Unicode's word characters (Alphabetic, marks, Nd, Pc,
// U+200C, U+200D). The engine's own Unicode mode differs (its \s also takes
// U+180E, its \w takes all numbers but no marks), so these escapes are
// spelled out:
//   \s -> \p{White_Space}    \S -> \P{White_Space}   (in and out of classes)
//   \w -> the word class     \W -> its complement    (\W outside classes)
//   \b, \B -> look-arounds over the word class
// Everything else is copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// The word class, e.g. for building look-arounds in tests.
std::string unicode_word_class();

// The translation used for compiling. A \b that is followed by an item the
// match cannot skip becomes a look-ahead for that item, then either
// "not after a word character" (when the item can only be a word character,
// so the other half of the boundary always holds) or the full boundary. The
// look-ahead changes nothing a pattern matches; it lets the engine skip
// quickly to the places where a match can start.
std::string translate_pattern(std::string_view pattern);

// The same without the first-item analysis: every \b and \B as the full
// look-around. Matches exactly what translate_pattern matches; kept as the
// reference in tests.
std::string translate_pattern_reference(std::string_view pattern);

// translate_pattern with \d (in and out of classes) as [0-9]: matches what
// translate_pattern matches on a text without decimal digits beyond ASCII.
std::string translate_pattern_ascii_digits(std::string_view pattern);

}  // namespace tarnel
