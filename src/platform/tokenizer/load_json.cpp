// tokenizer_from_json: the JSON form of a tokenizer file to TokenizerData.
#include <nlohmann/json.hpp>

#include "platform/tokenizer/tokenizer.hpp"
#include "platform/tokenizer/tokenizer_data.hpp"
#include "platform/tokenizer/utf8.hpp"

namespace tarnel {
namespace {

using nlohmann::json;
using tok::Normalizer;
using tok::PreTokenizer;

// Gives the "type" member when it is a string; an absent or non-string type gives an empty string,
// and each caller then reports it as "(untyped)" in its unsupported-type error.
std::string type_of(const json& j) {
  auto it = j.find("type");
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent, null or non-boolean member gives `fallback`, so a value such as "lstrip": "yes" is
// quietly read as the default instead of failing the load.
bool flag(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  return it->is_boolean() ? it->get<bool>() : fallback;
}

// {"String": "..."} or {"Regex": "..."}.
Result<std::shared_ptr<const tok::Regex>> pattern_of(const json& j, const char* what) {
  // The pattern must be an object; "String" is checked before "Regex", so an object holding both
  // compiles as an escaped literal.
  auto it = j.find("pattern");
  if (it == j.end() || !it->is_object()) return fail(std::string(what) + " has no pattern");
  if (auto s = it->find("String"); s != it->end() && s->is_string()) {
    return tok::Regex::literal(s->get<std::string>());
  }
  if (auto r = it->find("Regex"); r != it->end() && r->is_string()) {
    return tok::Regex::compile(r->get<std::string>());
  }
  return fail(std::string(what) + " pattern is neither String nor Regex");
}

// Flattens nested Sequences depth-first into `out`, so Sequence[Strip, Sequence[Replace,
// Precompiled]] yields three entries in that order. A null at the top means no normalizer, but a
// null inside a Sequence is refused. Depth is capped at 32 so a deeply nested file cannot exhaust
// the stack.
Status add_normalizer(const json& j, std::vector<Normalizer>& out, int depth) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("normalizer is not an object");
  if (depth > 32) return fail("normalizers nested too deeply");
  std::string type = type_of(j);
  if (type == "Sequence") {
    auto it = j.find("normalizers");
    if (it == j.end() || !it->is_array()) return fail("normalizer Sequence has no list");
    for (const json& n : *it) {
      if (n.is_null()) return fail("normalizer Sequence holds null");
      if (auto st = add_normalizer(n, out, depth + 1); !st) return st;
    }
    return {};
  }
  Normalizer n;
  if (type == "Strip") {
    n.kind = Normalizer::Kind::Strip;
    // When the flags are absent, Strip removes white space on both sides.
    n.left = flag(j, "strip_left", true);
    n.right = flag(j, "strip_right", true);
  } else if (type == "Replace") {
    n.kind = Normalizer::Kind::Replace;
    auto re = pattern_of(j, "Replace normalizer");
    if (!re) return re.take_error();
    n.regex = *re;
    auto c = j.find("content");
    if (c == j.end() || !c->is_string()) return fail("Replace normalizer has no content");
    n.content = c->get<std::string>();
  } else if (type == "Precompiled") {
    n.kind = Normalizer::Kind::Precompiled;
    auto c = j.find("precompiled_charsmap");
    if (c == j.end() || !c->is_string()) return fail("Precompiled normalizer has no precompiled_charsmap");
    // The character map is stored as base64 text; a decoding failure from CharsMap::from_base64
    // fails the whole load.
    auto map = tok::CharsMap::from_base64(c->get<std::string>());
    if (!map) return map.take_error();
    n.map = *map;
  } else {
    return fail("unsupported normalizer '" + (type.empty() ? std::string("(untyped)") : type) + "'");
  }
  out.push_back(std::move(n));
  return {};
}

// The behavior name is required and is compared case-sensitively against the five tok::Behavior
// names.
Result<tok::Behavior> behavior_of(const json& j) {
  auto it = j.find("behavior");
  if (it == j.end() || !it->is_string()) return fail("Split pre-tokenizer has no behavior");
  std::string b = it->get<std::string>();
  if (b == "Removed") return tok::Behavior::Removed;
  if (b == "Isolated") return tok::Behavior::Isolated;
  if (b == "MergedWithPrevious") return tok::Behavior::MergedWithPrevious;
  if (b == "MergedWithNext") return tok::Behavior::MergedWithNext;
  if (b == "Contiguous") return tok::Behavior::Contiguous;
  return fail("unsupported split behavior '" + b + "'");
}

// Flattens Sequences the same way add_normalizer does, with the same null rules and the same depth
// cap of 32.
Status add_pre_tokenizer(const json& j, std::vector<PreTokenizer>& out, int depth) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("pre_tokenizer is not an object");
  if (depth > 32) return fail("pre-tokenizers nested too deeply");
  std::string type = type_of(j);
  if (type == "Sequence") {
    auto it = j.find("pretokenizers");
    if (it == j.end() || !it->is_array()) return fail("pre-tokenizer Sequence has no list");
    for (const json& p : *it) {
      if (p.is_null()) return fail("pre-tokenizer Sequence holds null");
      if (auto st = add_pre_tokenizer(p, out, depth + 1); !st) return st;
    }
    return {};
  }
  PreTokenizer p;
  if (type == "WhitespaceSplit") {
    p.kind = PreTokenizer::Kind::WhitespaceSplit;
  } else if (type == "Metaspace") {
    p.kind = PreTokenizer::Kind::Metaspace;
    auto r = j.find("replacement");
    if (r == j.end() || !r->is_string()) return fail("Metaspace pre-tokenizer has no replacement");
    p.replacement_utf8 = r->get<std::string>();
    size_t n = 0;
    // The comma expression decodes first and then compares; the replacement must be exactly one
    // code point. A three-byte character gives n == 3 == size, while "ab" gives n == 1 against a
    // size of 2 and is refused.
    if (p.replacement_utf8.empty() ||
        (p.replacement = tok::utf8_decode(p.replacement_utf8, 0, &n), n != p.replacement_utf8.size())) {
      return fail("Metaspace replacement must be one character");
    }
    // prepend_scheme wins over add_prefix_space. Without it, add_prefix_space (default true) picks
    // only Always or Never, so Prepend::First can come only from the scheme.
    auto scheme = j.find("prepend_scheme");
    if (scheme != j.end() && scheme->is_string()) {
      std::string s = scheme->get<std::string>();
      if (s == "always") p.prepend = tok::Prepend::Always;
      else if (s == "first") p.prepend = tok::Prepend::First;
      else if (s == "never") p.prepend = tok::Prepend::Never;
      else return fail("unsupported Metaspace prepend_scheme '" + s + "'");
    } else {
      p.prepend = flag(j, "add_prefix_space", true) ? tok::Prepend::Always : tok::Prepend::Never;
    }
    p.split = flag(j, "split", true);
  } else if (type == "Split") {
    p.kind = PreTokenizer::Kind::Split;
    auto re = pattern_of(j, "Split pre-tokenizer");
    if (!re) return re.take_error();
    p.regex = *re;
    auto b = behavior_of(j);
    if (!b) return b.take_error();
    p.behavior = *b;
    p.invert = flag(j, "invert", false);
  } else {
    return fail("unsupported pre-tokenizer '" + (type.empty() ? std::string("(untyped)") : type) + "'");
  }
  out.push_back(std::move(p));
  return {};
}

// Only a Unigram model is accepted. Vocab entries are kept in file order as (piece, score) pairs,
// and any malformed entry fails the load.
Result<tok::Unigram> load_model(const json& root) {
  auto it = root.find("model");
  if (it == root.end() || !it->is_object()) return fail("tokenizer file has no model");
  const json& m = *it;
  std::string type = type_of(m);
  if (type != "Unigram") {
    return fail("unsupported model '" + (type.empty() ? std::string("(untyped)") : type) + "'");
  }
  auto v = m.find("vocab");
  if (v == m.end() || !v->is_array()) return fail("Unigram model has no vocab");
  std::vector<std::pair<std::string, double>> vocab;
  vocab.reserve(v->size());
  for (const json& e : *v) {
    // is_number also accepts integer scores, which are read as double.
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number()) {
      return fail("Unigram vocab entry is not a [piece, score] pair");
    }
    vocab.emplace_back(e[0].get<std::string>(), e[1].get<double>());
  }
  std::optional<uint32_t> unk;
  // A null unk_id is treated like an absent one: no unknown id.
  if (auto u = m.find("unk_id"); u != m.end() && !u->is_null()) {
    // is_number_unsigned refuses negative and fractional values.
    if (!u->is_number_unsigned()) return fail("Unigram unk_id is not a non-negative integer");
    uint64_t id = u->get<uint64_t>();
    // This check only keeps the id within uint32_t: 5000000000 is refused here, and a smaller id
    // is passed on to Unigram::create.
    if (id > 0xFFFFFFFFu) return fail("Unigram unk_id is outside the vocabulary");
    unk = static_cast<uint32_t>(id);
  }
  return tok::Unigram::create(std::move(vocab), unk, flag(m, "byte_fallback", false));
}

// Added tokens get their ids the way the reference library assigns them when
// it reads a file: the vocabulary's id when the text is a vocabulary entry,
// else the next free id after the vocabulary and the tokens before it.
Status load_added_tokens(const json& root, TokenizerData& d) {
  auto it = root.find("added_tokens");
  // An absent or null added_tokens list means no added tokens at all.
  if (it == root.end() || it->is_null()) return {};
  if (!it->is_array()) return fail("added_tokens is not a list");
  std::vector<tok::AddedToken> special, normal;
  // The largest id given to any added token so far, including ids taken from the vocabulary.
  std::optional<uint32_t> max_id;
  const uint64_t vocab_size = d.model.vocab_size();
  for (const json& t : *it) {
    if (!t.is_object()) return fail("added token is not an object");
    auto c = t.find("content");
    if (c == t.end() || !c->is_string()) return fail("added token has no content");
    tok::AddedToken a;
    a.content = c->get<std::string>();
    a.special = flag(t, "special", false);
    a.single_word = flag(t, "single_word", false);
    a.lstrip = flag(t, "lstrip", false);
    a.rstrip = flag(t, "rstrip", false);
    // Unless the file says otherwise, special tokens are matched in the raw input and other tokens
    // after normalisation.
    a.normalized = flag(t, "normalized", !a.special);
    // The flags are parsed first, but empty content and content already seen are then skipped, so
    // the first occurrence of a text keeps its id.
    if (a.content.empty() || d.added_ids.count(a.content)) continue;
    if (auto id = d.model.token_to_id(a.content)) {
      a.id = *id;
    } else if (!max_id) {
      a.id = static_cast<uint32_t>(vocab_size);
    } else {
      a.id = (*max_id >= vocab_size || vocab_size == 0) ? *max_id + 1 : static_cast<uint32_t>(vocab_size);
    }
    if (!max_id || a.id > *max_id) max_id = a.id;
    d.added_ids.emplace(a.content, a.id);
    (a.special ? special : normal).push_back(std::move(a));
  }
  // Special tokens come first among equal matches.
  std::vector<tok::AddedToken> raw, norm;
  std::vector<std::string> raw_pat, norm_pat;
  for (auto* list : {&special, &normal}) {
    for (auto& a : *list) {
      if (a.normalized) {
        // A normalized token is run through the same normalizer sequence as the input, on an
        // untracked piece, so its pattern has the form it will take in normalised text. A
        // normaliser failure fails the load.
        tok::Piece p = tok::make_piece(a.content, 0, a.content.size(), false);
        if (auto st = tok::normalize(d, p); !st) return st;
        norm_pat.push_back(std::move(p.text));
        norm.push_back(std::move(a));
      } else {
        raw_pat.push_back(a.content);
        raw.push_back(std::move(a));
      }
    }
  }
  // Each matcher gets its tokens and their patterns in the same order, so pattern i belongs to
  // token i.
  d.raw_tokens.build(std::move(raw), std::move(raw_pat));
  d.normalized_tokens.build(std::move(norm), std::move(norm_pat));
  return {};
}

// The steps run in this order because load_added_tokens needs the model's vocabulary for its ids
// and the normalizers for tok::normalize.
Result<Tokenizer> load(std::string_view json_text) {
  // UTF-8 validity is checked before parsing, so the parser only ever sees valid UTF-8.
  if (!is_valid_utf8(json_text)) return fail("tokenizer file is not valid UTF-8");
  json root;
  try {
    root = json::parse(json_text);
  } catch (const std::exception& e) {
    return fail(std::string("tokenizer file is not valid JSON: ") + e.what());
  }
  if (!root.is_object()) return fail("tokenizer file is not a JSON object");

  auto model = load_model(root);
  if (!model) return model.take_error();
  // The empty braces fill the two component lists, both token matchers and added_ids; track_origin
  // starts false.
  auto data = std::make_shared<TokenizerData>(TokenizerData{std::move(*model), {}, {}, {}, {}, {}, false});

  // A present "normalizer": null is accepted, because add_normalizer returns success on null.
  if (auto it = root.find("normalizer"); it != root.end()) {
    if (auto st = add_normalizer(*it, data->normalizers, 0); !st) return st.take_error();
  }
  if (auto it = root.find("pre_tokenizer"); it != root.end()) {
    if (auto st = add_pre_tokenizer(*it, data->pre_tokenizers, 0); !st) return st.take_error();
  }
  // Origin tracking is turned on only when some Metaspace uses Prepend::First.
  for (const auto& p : data->pre_tokenizers) {
    if (p.kind == PreTokenizer::Kind::Metaspace && p.prepend == tok::Prepend::First) data->track_origin = true;
  }
  if (auto st = load_added_tokens(root, *data); !st) return st.take_error();
  return Tokenizer(std::move(data));
}

}  // namespace

// Any std::exception thrown while loading, beyond the parse errors already caught in load (for
// example std::bad_alloc), becomes an error result instead of escaping.
Result<Tokenizer> tokenizer_from_json(std::string_view json_text) {
  try {
    return load(json_text);
  } catch (const std::exception& e) {
    return fail(std::string("tokenizer file could not be read: ") + e.what());
  }
}

}  // namespace tarnel
