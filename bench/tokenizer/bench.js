#!/usr/bin/env node
// Words per second of the reference binding over the same corpus and file as
// bench_tokenizer: whole lines (awaited one by one, and as one batch) and each
// word on its own.
// usage: bench.js TOKENIZER_JSON CORPUS_JSONL [SECONDS]
'use strict'
const fs = require('node:fs')
const path = require('node:path')
const { Tokenizer } = require(path.join(__dirname, '..', '..', 'tests', 'tokenizer', 'reference', 'node_modules', 'tokenizers'))

async function measure(seconds, wordsPerPass, pass) {
  await pass()
  let passes = 0
  const start = process.hrtime.bigint()
  let elapsed = 0
  do {
    await pass()
    passes++
    elapsed = Number(process.hrtime.bigint() - start) / 1e9
  } while (elapsed < seconds)
  return (wordsPerPass * passes) / elapsed
}

async function main() {
  const [tokPath, corpusPath, secs] = process.argv.slice(2)
  const seconds = secs ? Number(secs) : 3
  const t0 = process.hrtime.bigint()
  const tok = Tokenizer.fromString(fs.readFileSync(tokPath, 'utf8'))
  const loadMs = Number(process.hrtime.bigint() - t0) / 1e6
  const lines = fs.readFileSync(corpusPath, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l))
  const words = lines.flatMap((l) => l.split(/\s+/).filter((w) => w))
  const opts = { addSpecialTokens: false }
  const linesRate = await measure(seconds, words.length, async () => {
    for (const l of lines) await tok.encode(l, null, opts)
  })
  const batchRate = await measure(seconds, words.length, async () => {
    await tok.encodeBatch(lines, opts)
  })
  const wordsRate = await measure(seconds, words.length, async () => {
    for (const w of words) await tok.encode(w, null, opts)
  })
  const f = (x) => x.toFixed(0).padStart(12)
  console.log(`reference  load ${loadMs.toFixed(1).padStart(8)} ms   lines ${f(linesRate)} words/s   words one by one ${f(wordsRate)} words/s   (batch of lines, all cores: ${f(batchRate)} words/s)`)
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
