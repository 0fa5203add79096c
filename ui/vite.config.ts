import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const require = createRequire(import.meta.url);

// The PDF library's files, served from the embedded assets: the page points the
// library at "/pdf.worker.min.mjs", an entry that adds stream iteration (missing
// in WebKitGTK) and then loads the library's own worker; beside it the standard
// font data, the character maps and the image decoders.
const PDFJS_DIRS = ["cmaps", "standard_fonts", "wasm"];

function pdfAssets(): Plugin {
  return {
    name: "pdf-assets",
    apply: "build",
    generateBundle() {
      const root = dirname(require.resolve("pdfjs-dist/package.json"));
      const emit = (fileName: string, source: string | Uint8Array) => this.emitFile({ type: "asset", fileName, source });
      emit("pdfjs/pdf.worker.min.mjs", readFileSync(join(root, "build/pdf.worker.min.mjs")));
      emit("pdfjs/stream-iterator.mjs", readFileSync(new URL("./src/review/pdfjs/stream-iterator.mjs", import.meta.url)));
      emit("pdf.worker.min.mjs", 'import "./pdfjs/stream-iterator.mjs";\nimport "./pdfjs/pdf.worker.min.mjs";\n');
      for (const dir of PDFJS_DIRS)
        for (const name of readdirSync(join(root, dir)))
          if (!name.startsWith("LICENSE")) emit(`pdfjs/${dir}/${name}`, readFileSync(join(root, dir, name)));
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfAssets()],
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 4096 },
  test: { environment: "jsdom", globals: true, include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
