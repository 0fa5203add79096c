#!/usr/bin/env bash
# Tokenizer benchmark: trains a SentencePiece model (NFKC-like character map)
# on text made from the test corpus, converts it to tokenizer.json, builds a
# larger corpus, then prints our throughput and the reference binding's.
# usage: bench/tokenizer/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-3}"
out="$here/bench/out/tokenizer"
mkdir -p "$out"

cmake --build "$build" --target bench_tokenizer >/dev/null
bash "$here/scripts/deps.d/20-tokenizer-reference.sh"

if [[ ! -f "$out/tokenizer.json" ]]; then
  /usr/bin/python3 - "$here/tests/tokenizer/corpus.jsonl" "$out" <<'PY'
import json, random, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
rng = random.Random(5)
with open(sys.argv[2] + "/train.txt", "w", encoding="utf-8") as f:
    for _ in range(200):
        for l in lines:
            w = l.split()
            rng.shuffle(w)
            f.write(" ".join(w) + "\n")
with open(sys.argv[2] + "/corpus.jsonl", "w", encoding="utf-8") as f:
    for _ in range(400):
        f.write(json.dumps(" ".join(rng.sample(lines, 4)), ensure_ascii=False) + "\n")
PY
  spm_train --input="$out/train.txt" --model_prefix="$out/model" --model_type=unigram --vocab_size=4000 \
    --hard_vocab_limit=false --character_coverage=0.9995 --normalization_rule_name=nmt_nfkc \
    --pad_id=0 --bos_id=1 --eos_id=2 --unk_id=3 --pad_piece=[PAD] --bos_piece=[CLS] --eos_piece=[SEP] \
    --unk_piece=[UNK] --control_symbols=[MASK] >"$out/train.log" 2>&1
  /usr/bin/python3 "$here/tests/tokenizer/spm_to_json.py" "$out/model.model" "$out/tokenizer.json" \
    --add '<<ENT>>' --add '<<SEP>>'
fi

# The same file grown to the entity model's vocabulary size (128,000 entries)
# with made-up low-scoring pieces, for load time and lookups at that scale.
if [[ ! -f "$out/tokenizer-128k.json" ]]; then
  /usr/bin/python3 - "$out/tokenizer.json" "$out/tokenizer-128k.json" <<'PY'
import json, random, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
vocab = d["model"]["vocab"]
seen = {p for p, _ in vocab}
rng = random.Random(1)
letters = "abcdefghijklmnopqrstuvwxyz\u00e1\u00e9\u00ed\u00f3\u00fa\u00e3\u00f5\u00e7\u00f1\u00fc"
added = [t for t in d["added_tokens"] if t["id"] >= len(vocab)]
d["added_tokens"] = [t for t in d["added_tokens"] if t["id"] < len(vocab)]
while len(vocab) < 128000:
    w = ("\u2581" if rng.random() < 0.5 else "") + "".join(rng.choice(letters) for _ in range(rng.randint(2, 9)))
    if w not in seen:
        seen.add(w)
        vocab.append([w, -8 - rng.random() * 6])
for i, t in enumerate(added):
    t["id"] = len(vocab) + i
    d["added_tokens"].append(t)
json.dump(d, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
fi

echo "tokenizer benchmark: $(wc -l <"$out/corpus.jsonl") lines, file $out/tokenizer.json"
"$build/bench/tokenizer/bench_tokenizer" "$out/tokenizer.json" "$out/corpus.jsonl" "$seconds"
node "$here/bench/tokenizer/bench.js" "$out/tokenizer.json" "$out/corpus.jsonl" "$seconds"
echo "same corpus, file grown to 128,000 vocabulary entries:"
"$build/bench/tokenizer/bench_tokenizer" "$out/tokenizer-128k.json" "$out/corpus.jsonl" "$seconds"
node "$here/bench/tokenizer/bench.js" "$out/tokenizer-128k.json" "$out/corpus.jsonl" "$seconds"
