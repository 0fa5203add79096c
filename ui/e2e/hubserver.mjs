// A stand-in model hub for the end-to-end suites: serves the small span model
// and tokenizer that the core's tests also use (tests/onnx/make_gliner_model.py
// and the tokenizer of tests/llm/scan_fixture.hpp) under the repository path
// the download asks for. Listens on 127.0.0.1 only, answers nothing but GET
// of those files, and closes itself after `lifetimeMs` at the latest.
//
//   const hub = await startHub({ modelDelayMs: 3000 });
//   startHost({ args: ["--hub-endpoint", hub.endpoint] });
//   ... hub.requests (paths asked for) ... await hub.close();
//
// hub.serveModel(mode) changes what the model file's path answers: "ok"
// (the model, announced by its SHA-256 and size as the real hub does),
// "missing" (404), "noise" (other bytes under the model's announced
// SHA-256) or "unannounced-noise" (other bytes, nothing announced, so the
// download succeeds and only the load finds out).
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const generator = resolve(here, "../../tests/onnx/make_gliner_model.py");
const MARK = "\u2581"; // the Metaspace mark
const REPO_PATH = "/onnx-community/gliner_large-v2.1/resolve/main/";
const COMPANY_LABEL = 5; // the span model's label index of CompanyName

// Pieces after the six added tokens; ids follow in this order from 6.
function pieces() {
  const words = ["person", "email", "phone", "number", "address", "date", "of", "birth", "company", "social",
    "security", "bank", "account", "credit", "card", "medical", "record", "Anna", "Berg", "Acme", "Corp", "lorem",
    "ipsum"];
  const p = [MARK, ...words.map((w) => MARK + w)];
  for (let c = 97; c <= 122; c++) p.push(String.fromCharCode(c));
  for (let c = 65; c <= 90; c++) p.push(String.fromCharCode(c));
  for (let c = 48; c <= 57; c++) p.push(String.fromCharCode(c));
  p.push(".", ",");
  return p;
}

export function tokenizerJson() {
  const specials = ["[PAD]", "[CLS]", "[SEP]", "[UNK]", "<<ENT>>", "<<SEP>>"];
  const vocab = [...specials.map((s) => [s, 0.0]), ...pieces().map((p) => [p, p.length > 3 ? -2.0 : -8.0])];
  return JSON.stringify({
    version: "1.0",
    truncation: null,
    padding: null,
    added_tokens: specials.map((content, id) => ({
      id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true,
    })),
    normalizer: null,
    pre_tokenizer: { type: "Metaspace", replacement: MARK, prepend_scheme: "always", split: true },
    post_processor: null,
    decoder: null,
    model: { type: "Unigram", unk_id: 3, byte_fallback: false, vocab },
  });
}

// The model scores the word "Acme" as a company.
function makeModel(dir) {
  const p = pieces();
  const acme = p.indexOf(MARK + "Acme") + 6;
  const spec = join(dir, "model.json");
  const out = join(dir, "model.onnx");
  writeFileSync(spec, JSON.stringify({ vocab_size: p.length + 6, layout: "4d", logits: [[acme, 0, COMPANY_LABEL, 3.0]] }));
  execFileSync("/usr/bin/python3", [generator, out, spec], { stdio: ["ignore", "ignore", "inherit"] });
  return readFileSync(out);
}

export async function startHub({ modelDelayMs = 0, lifetimeMs = 10 * 60 * 1000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tarnel-e2e-hub-"));
  let files;
  try {
    files = new Map([
      [REPO_PATH + "onnx/model.onnx", makeModel(dir)],
      [REPO_PATH + "tokenizer.json", Buffer.from(tokenizerJson())],
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const modelPath = REPO_PATH + "onnx/model.onnx";
  const model = files.get(modelPath);
  const announced = {
    "X-Linked-Etag": `"${createHash("sha256").update(model).digest("hex")}"`,
    "X-Linked-Size": String(model.length),
  };
  const noise = Buffer.alloc(model.length, 0x5a);
  let mode = "ok";
  const requests = [];
  const timers = new Set();
  const server = createServer((req, res) => {
    requests.push(req.url);
    let body = req.method === "GET" ? files.get(req.url) : undefined;
    let extra = {};
    if (req.url === modelPath) {
      if (mode === "missing") body = undefined;
      if (mode === "noise" || mode === "unannounced-noise") body = noise;
      if (mode === "ok" || mode === "noise") extra = announced;
    }
    if (!body) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Entry not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length, ...extra });
    const delay = req.url === modelPath && mode === "ok" ? modelDelayMs : 0;
    if (delay <= 0) {
      res.end(body);
      return;
    }
    // Slowly, in ten parts, so that a running download can be watched.
    let sent = 0;
    const step = Math.ceil(body.length / 10);
    const tick = () => {
      timers.delete(timer);
      if (res.destroyed) return;
      const next = Math.min(body.length, sent + step);
      res.write(body.subarray(sent, next));
      sent = next;
      if (sent >= body.length) res.end();
      else timer = setTimeout(tick, delay / 10), timers.add(timer);
    };
    let timer = setTimeout(tick, delay / 10);
    timers.add(timer);
  });
  server.maxConnections = 16;
  server.requestTimeout = 30000;
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", ok);
  });
  const lifetime = setTimeout(() => close(), lifetimeMs);
  lifetime.unref();
  function close() {
    clearTimeout(lifetime);
    for (const t of timers) clearTimeout(t);
    server.closeAllConnections?.();
    return new Promise((ok) => server.close(() => ok()));
  }
  const serveModel = (next) => {
    if (!["ok", "missing", "noise", "unannounced-noise"].includes(next)) throw new Error(`no model mode ${next}`);
    mode = next;
  };
  return { endpoint: `http://127.0.0.1:${server.address().port}`, requests, serveModel, close };
}
