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

export default defineConfig({
  plugins: [react(), pdfWorker()],
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 4096 },
  test: { environment: "jsdom", globals: true, include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
