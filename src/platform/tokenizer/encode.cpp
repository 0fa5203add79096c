// Tokenizer::encode: added tokens, normalisation, pre-tokenisation, model.
#include "platform/tokenizer/tokenizer.hpp"
#include "platform/tokenizer/tokenizer_data.hpp"
#include "platform/tokenizer/utf8.hpp"

namespace tarnel {
namespace tok {

// Applies the normalizers in their listed order, each one seeing the previous one's output. The
// first failing step ends the run with its status.
Status normalize(const TokenizerData& d, Piece& p) {
  std::vector<Span> matches;
  for (const Normalizer& n : d.normalizers) {
    switch (n.kind) {
      case Normalizer::Kind::Strip:
        strip(p, n.left, n.right);
        break;
      case Normalizer::Kind::Replace:
        if (p.text.empty()) break;  // nothing to match, not even an empty pattern
        matches.clear();
        if (auto st = n.regex->find_all(p.text, matches); !st) return st;
        replace_spans(p, matches, n.content);
        break;
      case Normalizer::Kind::Precompiled:
        if (auto st = n.map->normalize(p); !st) return st;
        break;
    }
  }
  return {};
}

namespace {

// Spans of every occurrence of the character `c` in `s`.
void find_char(std::string_view s, char32_t c, std::string_view c_utf8, std::vector<Span>& out) {
  // An ASCII character is a single byte, so a byte compare finds it. Other characters are searched
  // as their UTF-8 bytes; the matches cannot overlap because each search resumes after the
  // previous match.
  if (c < 0x80) {
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == static_cast<char>(c)) out.emplace_back(i, i + 1);
    return;
  }
  for (size_t at = s.find(c_utf8); at != std::string_view::npos; at = s.find(c_utf8, at + c_utf8.size())) {
    out.emplace_back(at, at + c_utf8.size());
  }
}

void find_white_space(std::string_view s, std::vector<Span>& out) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = utf8_decode(s, i, &n);
    // Each white-space character is its own span, so three spaces give three spans.
    if (is_white_space(c)) out.emplace_back(i, i + n);
    i += n;
  }
}

Status pre_tokenize(const PreTokenizer& pt, Piece&& p, std::vector<Piece>& out) {
  std::vector<Span> matches;
  switch (pt.kind) {
    case PreTokenizer::Kind::WhitespaceSplit:
      find_white_space(p.text, matches);
      // The white space is removed, and the text between the spans becomes the new pieces.
      split_piece(p, events_of(p.text.size(), matches, false), Behavior::Removed, out);
      return {};
    case PreTokenizer::Kind::Split:
      if (auto st = pt.regex->find_all(p.text, matches); !st) return st;
      split_piece(p, events_of(p.text.size(), matches, pt.invert), pt.behavior, out);
      return {};
    case PreTokenizer::Kind::Metaspace: {
      find_char(p.text, U' ', " ", matches);
      replace_spans(p, matches, pt.replacement_utf8);
      // starts is taken after the spaces were replaced. A piece that began with a space already
      // begins with the replacement, so nothing is prepended to it.
      bool starts = p.text.compare(0, pt.replacement_utf8.size(), pt.replacement_utf8) == 0;
      // First prepends only to a piece whose shift is zero; Always prepends to every piece.
      if (!starts && (pt.prepend == Prepend::Always || (pt.prepend == Prepend::First && p.shift == 0))) {
        prepend(p, pt.replacement_utf8);
      }
      if (!pt.split) {
        if (!p.text.empty()) out.push_back(std::move(p));
        return {};
      }
      matches.clear();
      find_char(p.text, pt.replacement, pt.replacement_utf8, matches);
      // Each replacement starts a new piece and stays with the text after it.
      split_piece(p, events_of(p.text.size(), matches, false), Behavior::MergedWithNext, out);
      return {};
    }
  }
  return {};
}

// A stretch of the input on its way to the model, or an added token's id.
struct Part {
  Piece piece;
  int64_t id = -1;
};

}  // namespace
}  // namespace tok

Tokenizer::Tokenizer(std::shared_ptr<const TokenizerData> data) : data_(std::move(data)) {}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens are looked up first, so an added token shadows a model entry with the same text.
  if (auto it = data_->added_ids.find(token); it != data_->added_ids.end()) return it->second;
  return data_->model.token_to_id(token);
}

Result<std::vector<uint32_t>> Tokenizer::encode(std::string_view text) const {
  using namespace tok;
  const TokenizerData& d = *data_;
  // Invalid UTF-8 fails before any splitting, and empty text answers no ids.
  if (!is_valid_utf8(text)) return fail("text is not valid UTF-8");
  std::vector<uint32_t> ids;
  if (text.empty()) return ids;

  std::vector<Part> parts;
  std::vector<TokenCut> cuts;
  // Added tokens matched in the raw input come out first; the stretches
  // between them are normalised one by one.
  if (d.raw_tokens.empty()) {
    cuts.push_back({0, text.size(), -1});
  } else {
    d.raw_tokens.cut(text, cuts);
  }
  std::vector<TokenCut> inner;
  for (const TokenCut& c : cuts) {
    if (c.token >= 0) {
      parts.push_back({Piece{}, d.raw_tokens.token(static_cast<size_t>(c.token)).id});
      continue;
    }
    Piece p = make_piece(text, c.begin, c.end, d.track_origin);
    if (auto st = normalize(d, p); !st) return st.take_error();
    // A stretch that normalises to nothing adds no part.
    if (p.text.empty()) continue;
    if (d.normalized_tokens.empty()) {
      parts.push_back({std::move(p), -1});
      continue;
    }
    inner.clear();
    // This matcher runs on the normalised text, so its offsets are into p.text and slice cuts the
    // piece there.
    d.normalized_tokens.cut(p.text, inner);
    for (const TokenCut& n : inner) {
      if (n.token >= 0) {
        parts.push_back({Piece{}, d.normalized_tokens.token(static_cast<size_t>(n.token)).id});
      } else if (n.begin < n.end) {
        parts.push_back({slice(p, n.begin, n.end), -1});
      }
    }
  }

  ViterbiScratch scratch;
  std::vector<Piece> pieces, next;
  for (Part& part : parts) {
    if (part.id >= 0) {
      ids.push_back(static_cast<uint32_t>(part.id));
      continue;
    }
    pieces.clear();
    pieces.push_back(std::move(part.piece));
    // Pre-tokenizers chain: each one splits every piece the previous one produced, and swap reuses
    // the two buffers without copying.
    for (const PreTokenizer& pt : d.pre_tokenizers) {
      next.clear();
      for (Piece& p : pieces) {
        if (auto st = pre_tokenize(pt, std::move(p), next); !st) return st.take_error();
      }
      pieces.swap(next);
    }
    for (const Piece& p : pieces) {
      // The model appends each final piece's ids to ids, and scratch is reused across all pieces.
      if (auto st = d.model.tokenize(p.text, ids, scratch); !st) return st.take_error();
    }
  }
  return ids;
}

}  // namespace tarnel
