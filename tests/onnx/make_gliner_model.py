#!/usr/bin/python3
"""Writes a small ONNX model shaped like a GLiNER span model, for tests.

Usage: make_gliner_model.py OUT.onnx SPEC.json

SPEC: {"vocab_size": V, "layout": "4d" | "3d" | "flat" | "batch2" | "batch0" |
       "int64_out" | "int32_in", "logits": [[token, width, label, value], ...]}

The six inputs are named and typed as the real model's (int64, symbolic
dimensions). The logits of the span that starts at word i with width k come
from a table indexed by the first token of word i (located through
words_mask); entries not listed are -10. The number of words W comes from
text_lengths.
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTHS, LABELS = 12, 10


def main(out_path, spec_path):
    with open(spec_path) as f:
        spec = json.load(f)
    vocab = int(spec["vocab_size"])
    layout = spec.get("layout", "4d")
    table = np.full((vocab, WIDTHS, LABELS), -10.0, dtype=np.float32)
    for token, width, label, value in spec.get("logits", []):
        table[int(token), int(width), int(label)] = np.float32(value)

    id_type = TensorProto.INT32 if layout == "int32_in" else TensorProto.INT64
    inputs = [
        helper.make_tensor_value_info("input_ids", id_type, ["batch", "seq"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"]),
        helper.make_tensor_value_info("words_mask", TensorProto.INT64, ["batch", "seq"]),
        helper.make_tensor_value_info("text_lengths", TensorProto.INT64, ["batch", 1]),
        helper.make_tensor_value_info("span_idx", TensorProto.INT64, ["batch", "spans", 2]),
        helper.make_tensor_value_info("span_mask", TensorProto.INT64, ["batch", "spans"]),
    ]
    init = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "axis_last"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "axis0"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "width0"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "fzero"),
        numpy_helper.from_array(np.array([1, -1, LABELS], dtype=np.int64), "shape3d"),
        numpy_helper.from_array(np.array(20.0, dtype=np.float32), "twenty"),
    ]
    n = []
    ids = "input_ids"
    if layout == "int32_in":
        n.append(helper.make_node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64))
        ids = "ids64"
    n += [
        # W and the word numbers 1..W
        helper.make_node("Squeeze", ["text_lengths"], ["w_scalar"]),
        helper.make_node("Add", ["w_scalar", "one"], ["w_plus1"]),
        helper.make_node("Range", ["one", "w_plus1", "one"], ["word_no"]),  # [W]
        # first token of each word: sum over tokens of (words_mask == n) * id
        helper.make_node("Unsqueeze", ["words_mask", "axis_last"], ["wm3"]),  # [B,L,1]
        helper.make_node("Equal", ["wm3", "word_no"], ["hit_b"]),  # [B,L,W]
        helper.make_node("Cast", ["hit_b"], ["hit"], to=TensorProto.INT64),
        helper.make_node("Unsqueeze", [ids, "axis_last"], ["ids3"]),
        helper.make_node("Mul", ["hit", "ids3"], ["hit_ids"]),
        helper.make_node("ReduceSum", ["hit_ids", "axis1"], ["first_tok"], keepdims=0),  # [B,W]
        helper.make_node("Gather", ["table", "first_tok"], ["raw4"], axis=0),  # [B,W,12,10]
        # every other input takes part (times zero), as in a real graph
        helper.make_node("ReduceSum", ["attention_mask"], ["s1"], keepdims=0),
        helper.make_node("ReduceSum", ["span_idx"], ["s2"], keepdims=0),
        helper.make_node("ReduceSum", ["span_mask"], ["s3"], keepdims=0),
        helper.make_node("Add", ["s1", "s2"], ["s12"]),
        helper.make_node("Add", ["s12", "s3"], ["s123"]),
        helper.make_node("Cast", ["s123"], ["s_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["s_f", "fzero"], ["zero_f"]),
        helper.make_node("Add", ["raw4", "zero_f"], ["logits4"]),
    ]
    out_type = TensorProto.FLOAT
    if layout == "4d":
        n.append(helper.make_node("Identity", ["logits4"], ["logits"]))
        out_shape = ["batch", "words", WIDTHS, LABELS]
    elif layout == "3d":
        n.append(helper.make_node("Reshape", ["logits4", "shape3d"], ["logits"]))
        out_shape = ["batch", "spans_out", LABELS]
    elif layout == "flat":  # [B, W, 10]: width 0 only, an unexpected shape
        n.append(helper.make_node("Gather", ["logits4", "width0"], ["g0"], axis=2))
        n.append(helper.make_node("Squeeze", ["g0", "axis2"], ["logits"]))
        out_shape = ["batch", "words", LABELS]
    elif layout == "batch2":  # entry 1 scores everything high; only entry 0 counts
        n.append(helper.make_node("Add", ["logits4", "twenty"], ["high"]))
        n.append(helper.make_node("Add", ["high", "twenty"], ["higher"]))
        n.append(helper.make_node("Concat", ["logits4", "higher"], ["logits"], axis=0))
        out_shape = ["batch2", "words", WIDTHS, LABELS]
    elif layout == "batch0":  # an empty first dimension
        n.append(helper.make_node("Slice", ["logits4", "axis0", "axis0", "axis0"], ["logits"]))
        out_shape = ["none", "words", WIDTHS, LABELS]
    elif layout == "int64_out":
        n.append(helper.make_node("Cast", ["logits4"], ["logits"], to=TensorProto.INT64))
        out_type = TensorProto.INT64
        out_shape = ["batch", "words", WIDTHS, LABELS]
    elif layout == "int32_in":
        n.append(helper.make_node("Identity", ["logits4"], ["logits"]))
        out_shape = ["batch", "words", WIDTHS, LABELS]
    else:
        raise SystemExit("unknown layout " + layout)
    outputs = [helper.make_tensor_value_info("logits", out_type, out_shape)]
    graph = helper.make_graph(n, "gliner_standin", inputs, outputs, init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
