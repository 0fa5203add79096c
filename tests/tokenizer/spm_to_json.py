#!/usr/bin/env python3
"""Writes a tokenizer.json for a SentencePiece Unigram .model file.

The layout is the one used by the entity model family's tokenizer files:
  normalizer     Strip, Precompiled (the model's character map), Replace " {2,}" -> " "
  pre_tokenizer  WhitespaceSplit, Metaspace ("always" by default)
  model          Unigram over the model's pieces and scores
  added_tokens   the control/unknown pieces as special tokens, then any extra
                 tokens given with --add (not special, normalised)

usage: spm_to_json.py MODEL OUT_JSON [--prepend always|first|never] [--add TOKEN ...]
"""
import base64
import json
import struct
import sys


def varint(buf, i):
    shift = result = 0
    while True:
        b = buf[i]
        i += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, i
        shift += 7


def fields(buf):
    """Yields (field number, wire type, value) of one protobuf message."""
    i = 0
    while i < len(buf):
        key, i = varint(buf, i)
        num, wt = key >> 3, key & 7
        if wt == 0:
            v, i = varint(buf, i)
        elif wt == 1:
            v, i = buf[i:i + 8], i + 8
        elif wt == 2:
            n, i = varint(buf, i)
            v, i = buf[i:i + n], i + n
        elif wt == 5:
            v, i = buf[i:i + 4], i + 4
        else:
            raise ValueError("unsupported wire type %d" % wt)
        yield num, wt, v


def read_model(path):
    data = open(path, "rb").read()
    pieces, charsmap = [], b""
    for num, _, v in fields(data):
        if num == 1:  # SentencePiece
            piece, score, kind = "", 0.0, 1
            for n2, _, v2 in fields(v):
                if n2 == 1:
                    piece = v2.decode("utf-8")
                elif n2 == 2:
                    score = struct.unpack("<f", v2)[0]
                elif n2 == 3:
                    kind = v2
            pieces.append((piece, score, kind))
        elif num == 3:  # NormalizerSpec
            for n2, _, v2 in fields(v):
                if n2 == 2:
                    charsmap = v2
    return pieces, charsmap


def main(argv):
    model, out = argv[1], argv[2]
    prepend, extra = "always", []
    rest = argv[3:]
    while rest:
        if rest[0] == "--prepend":
            prepend, rest = rest[1], rest[2:]
        elif rest[0] == "--add":
            extra.append(rest[1])
            rest = rest[2:]
        else:
            raise SystemExit("unknown option " + rest[0])
    pieces, charsmap = read_model(model)
    UNKNOWN, CONTROL, BYTE = 2, 3, 6
    unk_id = next((i for i, p in enumerate(pieces) if p[2] == UNKNOWN), None)
    byte_fallback = any(p[2] == BYTE for p in pieces)
    added = []
    for i, (piece, _, kind) in enumerate(pieces):
        if kind in (UNKNOWN, CONTROL):
            added.append({"id": i, "content": piece, "single_word": False, "lstrip": False,
                          "rstrip": False, "normalized": False, "special": True})
    next_id = len(pieces)
    for t in extra:
        added.append({"id": next_id, "content": t, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": True, "special": False})
        next_id += 1
    normalizers = [{"type": "Strip", "strip_left": True, "strip_right": True}]
    if charsmap:
        normalizers.append({"type": "Precompiled",
                            "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")})
    normalizers.append({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "})
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": normalizers},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "WhitespaceSplit"},
            {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": prepend, "split": True},
        ]},
        "post_processor": None,
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": prepend, "split": True},
        "model": {"type": "Unigram", "unk_id": unk_id,
                  "vocab": [[p, s] for p, s, _ in pieces], "byte_fallback": byte_fallback},
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv)
