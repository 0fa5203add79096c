// End-to-end: the embedded UI served by tarnel-headless, in Debian's
// headless Chromium. Usage: node e2e/run.mjs BUILD_DIR [SUITE ...]
// Runs every suite of e2e/suites/ in name order (or only the named ones;
// E2E_ONLY=a,b does the same). Each suite is a module whose default export
// takes the harness context (see harness.mjs). Screenshots and other output
// go to BUILD_DIR/e2e/. Prints "N passed, N failed"; exits non-zero on any
// failure.
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createHarness } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? "build");
const wanted = [...process.argv.slice(3), ...(process.env.E2E_ONLY ?? "").split(",")].filter(Boolean);

const suites = readdirSync(join(here, "suites"))
  .filter((f) => f.endsWith(".mjs"))
  .sort()
  .filter((f) => wanted.length === 0 || wanted.some((w) => f.includes(w)));

const harness = await createHarness(build);
try {
  for (const file of suites) {
    console.log(`== ${file}`);
    const suite = (await import(pathToFileURL(join(here, "suites", file)).href)).default;
    try {
      await suite(harness);
    } catch (err) {
      harness.fail(`${file}: suite stopped: ${err?.stack ?? err}`);
    } finally {
      await harness.endSuite();
    }
  }
} finally {
  await harness.close();
}
console.log(`e2e: output in ${harness.out}`);
console.log(`${harness.counts.passed} passed, ${harness.counts.failed} failed`);
process.exit(harness.counts.failed ? 1 : 0);
