import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const require = createRequire(import.meta.url);

// The PDF library's worker, unchanged, at the key the page points it to.
function pdfWorker(): Plugin {
  return {
    name: "pdf-worker",
    apply: "build",
    generateBundle() {
      const path = require.resolve("pdfjs-dist/build/pdf.worker.min.mjs");
      this.emitFile({ type: "asset", fileName: "pdf.worker.min.mjs", source: readFileSync(path) });
    },
  };
}

// Both engines read WOFF2: the WOFF fallbacks of the font packages are left
// out of the build and out of the style sheet.
function woff2Only(): Plugin {
  return {
    name: "woff2-only",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const [key, file] of Object.entries(bundle)) {
        if (file.type !== "asset") continue;
        if (key.endsWith(".woff")) delete bundle[key];
        else if (key.endsWith(".css"))
          file.source = String(file.source).replace(/,\s*url\([^)]*\.woff\)\s*format\(["']?woff["']?\)/g, "");
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfWorker(), woff2Only()],
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 4096 },
  test: { environment: "jsdom", globals: true, include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
