#!/usr/bin/env node
// Reference encoder for the tokenizer tests: encodes each line of a corpus
// (one JSON string per line) with the given tokenizer.json, without special
// tokens, and prints one JSON array of ids per line. A line that fails to
// encode prints {"error": "..."}.
'use strict'
const fs = require('node:fs')
const path = require('node:path')
const { Tokenizer } = require(path.join(__dirname, 'node_modules', 'tokenizers'))

async function main() {
  const [tokenizerPath, corpusPath] = process.argv.slice(2)
  if (!tokenizerPath || !corpusPath) {
    process.stderr.write('usage: encode.js TOKENIZER_JSON CORPUS_JSONL\n')
    process.exit(2)
  }
  const tok = Tokenizer.fromString(fs.readFileSync(tokenizerPath, 'utf8'))
  const lines = fs.readFileSync(corpusPath, 'utf8').split('\n').filter((l) => l.length > 0)
  const out = []
  for (const line of lines) {
    const text = JSON.parse(line)
    try {
      const enc = await tok.encode(text, null, { addSpecialTokens: false })
      out.push(JSON.stringify(enc.getIds()))
    } catch (e) {
      out.push(JSON.stringify({ error: String(e && e.message ? e.message : e) }))
    }
  }
  process.stdout.write(out.join('\n') + (out.length ? '\n' : ''))
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n')
  process.exit(1)
})
